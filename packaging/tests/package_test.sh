#!/usr/bin/env bash
# The installed tree works where it lands and the Debian packages are fit to
# ship:
#  - installed to a fresh prefix, bin/quorix runs without LD_LIBRARY_PATH
#    (run path relative to itself), and still does once the tree is moved;
#  - the library sits in the configured (multiarch) library folder;
#  - the manual pages and the bash completion are installed when the
#    sources have them;
#  - where dpkg-deb exists: every package has usr/share/doc/<package>/
#    copyright and changelog.gz, its ELF files are stripped, and the
#    runtime and tools packages have -dbgsym packages holding their
#    debugging information by build ID.
# Usage: package_test.sh BUILD_DIR SOURCE_DIR LIBDIR BUILD_TYPE
set -euo pipefail
build="$1" source="$2" libdir="$3" build_type="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}
unset LD_LIBRARY_PATH

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
[ -e "$prefix/$libdir/libQuorixSDK.so.0" ] || fail "libQuorixSDK.so.0 is not in $libdir"
if [ -e "$build/tools/quorix" ]; then
    "$prefix/bin/quorix" --version || fail "the installed quorix does not find its library"
    mv "$prefix" "$work/moved"
    "$work/moved/bin/quorix" --version >/dev/null || fail "quorix does not run once the tree moved"
    mv "$work/moved" "$prefix"
fi

# Source file, then the place it is installed at (relative to the prefix).
optional=(docs/man/quorix.1 share/man/man1/quorix.1.gz
          docs/man/quorix-sim.1 share/man/man1/quorix-sim.1.gz
          tools/completion/quorix.bash share/bash-completion/completions/quorix)
expected_in_tools=()
for ((i = 0; i < ${#optional[@]}; i += 2)); do
    if [ -e "$source/${optional[i]}" ]; then
        [ -e "$prefix/${optional[i + 1]}" ] || fail "${optional[i]} is not installed as ${optional[i + 1]}"
        expected_in_tools+=("${optional[i + 1]}")
    fi
done
for page in "$prefix"/share/man/man1/*.gz; do
    [ -e "$page" ] || continue
    gzip -t "$page" || fail "$page is not a valid gzip file"
done

if ! command -v dpkg-deb >/dev/null; then
    echo "dpkg-deb not found: the Debian packages are not checked"
    exit 0
fi
for tool in file dpkg-shlibdeps readelf objcopy; do
    command -v "$tool" >/dev/null || fail "cpack needs '$tool' (scripts/setup installs it)"
done
cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }

packages=(libquorixsdk0 libquorixsdk-dev)
[ -e "$build/tools/quorix" ] && packages+=(quorix-tools)
for package in "${packages[@]}"; do
    debs=("$work/deb/${package}"_*.deb)
    [ ${#debs[@]} -eq 1 ] && [ -e "${debs[0]}" ] || fail "no single package $package"
    deb="${debs[0]}"
    listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
    for doc in copyright changelog.gz; do
        grep -qx "./usr/share/doc/$package/$doc" <<<"$listing" ||
            fail "$package lacks usr/share/doc/$package/$doc"
    done
    unpacked="$work/unpacked/$package"
    mkdir -p "$unpacked"
    dpkg-deb -x "$deb" "$unpacked"
    gzip -t "$unpacked/usr/share/doc/$package/changelog.gz" || fail "$package: bad changelog.gz"
    # Every ELF file shipped is stripped: no symbol table, no DWARF.
    while IFS= read -r -d '' f; do
        [ -L "$f" ] && continue
        if [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ]; then
            sections="$(readelf -S -W "$f")"
            ! grep -Eq '\.(symtab|debug_info)\b' <<<"$sections" || fail "$package: $f is not stripped"
        fi
    done < <(find "$unpacked" -type f -print0)
    if [ "$package" = quorix-tools ]; then
        for path in "${expected_in_tools[@]}"; do
            grep -qx "./usr/$path" <<<"$listing" || fail "quorix-tools lacks usr/$path"
        done
    fi
    if [ "$package" != libquorixsdk-dev ] && [[ "$build_type" =~ ^(Debug|RelWithDebInfo)$ ]]; then
        dbg=("$work/deb/${package}-dbgsym"_*.deb "$work/deb/${package}-dbgsym"_*.ddeb)
        found=""
        for d in "${dbg[@]}"; do [ -e "$d" ] && found="$d"; done
        [ -n "$found" ] || fail "no ${package}-dbgsym package"
        grep -Eq '^\./usr/lib/debug/\.build-id/[0-9a-f]{2}/[0-9a-f]+\.debug$' \
            <<<"$(dpkg-deb -c "$found" | awk '{print $6}')" ||
            fail "${package}-dbgsym holds no debugging information by build ID"
    fi
done
echo "package test passed"
