#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small program
# against it twice: with pkg-config and with find_package(QuorixSDK); then,
# where dpkg-deb exists, builds the Debian packages and looks inside them.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build="$1"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

cmake --install "$build" --prefix "$prefix" >/dev/null

libdir="$(dirname "$(find "$prefix" -name 'libQuorixSDK.so.0' | head -1)")"
for f in "$prefix/include/quorix/QuorixSDK.h" "$prefix/include/quorix/QuorixValues.h" \
         "$libdir/libQuorixSDK.so" "$libdir/libQuorixSDK.so.0" \
         "$libdir/pkgconfig/quorix-sdk.pc" "$libdir/cmake/QuorixSDK/QuorixSDKConfig.cmake" \
         "$prefix/lib/udev/rules.d/60-quorix.rules"; do
    [ -e "$f" ] || { echo "not installed: $f"; exit 1; }
done
[ -L "$libdir/libQuorixSDK.so" ] && [ -L "$libdir/libQuorixSDK.so.0" ] ||
    { echo "the library links are not symbolic links"; exit 1; }
soname="$(objdump -p "$libdir/libQuorixSDK.so.0" | awk '/SONAME/ {print $2}')"
[ "$soname" = "libQuorixSDK.so.0" ] || { echo "SONAME is '$soname'"; exit 1; }
if [ -e "$build/tools/quorix" ]; then
    [ -x "$prefix/bin/quorix" ] || { echo "quorix not installed"; exit 1; }
    # The installed tool finds the installed library.
    LD_LIBRARY_PATH="$libdir" "$prefix/bin/quorix" --version
fi

# pkg-config, with the prefix moved: the .pc file finds it from its own place.
mv "$prefix" "$work/moved"
prefix="$work/moved"
libdir="${libdir/$work\/prefix/$prefix}"
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -std=c99 -Wall -Werror "$here/consumer/main.c" $(pkg-config --cflags --libs quorix-sdk) \
    -o "$work/consumer-pc"
LD_LIBRARY_PATH="$libdir" "$work/consumer-pc" | grep -q '^libQuorixSDK 3\.0\.14\.24$'
[ "$(pkg-config --modversion quorix-sdk)" = "$(grep -m1 -o 'project(QuorixSDK VERSION [0-9.]*' "$here/../../CMakeLists.txt" | cut -d' ' -f3)" ]

# CMake package.
cmake -S "$here/consumer" -B "$work/consumer-cmake" -G Ninja \
      -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/consumer-cmake" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/consumer-cmake/consumer" | grep -q '^libQuorixSDK 3\.0\.14\.24$'

# The Debian packages, where dpkg-deb exists: the three packages, each with
# its files, and the runtime package's shlibs file.
if command -v dpkg-deb >/dev/null; then
    for tool in file dpkg-shlibdeps readelf; do
        command -v "$tool" >/dev/null ||
            { echo "cpack needs '$tool' (scripts/setup installs it)"; exit 1; }
    done
    cpack --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
        { cat "$work/cpack.log"; echo "cpack failed"; exit 1; }
    package() { # the one .deb of package $1
        local found=("$work/deb/$1"_*.deb)
        [ ${#found[@]} -eq 1 ] && [ -e "${found[0]}" ] || { echo "no package $1"; exit 1; }
        echo "${found[0]}"
    }
    contains() { # package file, then the paths it must hold
        local deb="$1" listing path
        shift
        listing="$(dpkg-deb -c "$deb" | awk '{print $6}')"
        for path in "$@"; do
            grep -Eq "^\./usr/$path\$" <<<"$listing" || { echo "$(basename "$deb") lacks $path"; exit 1; }
        done
    }
    runtime="$(package libquorixsdk0)"
    contains "$runtime" 'lib/(.*/)?libQuorixSDK\.so\.0' 'lib/(.*/)?libQuorixSDK\.so\.[0-9.]+'
    # (Outputs are taken whole before grep -q looks: with pipefail, an early
    # grep exit could fail the writer.)
    ! grep -q 'include/' <<<"$(dpkg-deb -c "$runtime")" || { echo "libquorixsdk0 holds headers"; exit 1; }
    grep -q '^libQuorixSDK 0 libquorixsdk0 ' <<<"$(dpkg-deb -I "$runtime" shlibs)" ||
        { echo "libquorixsdk0 has no shlibs entry"; exit 1; }
    dev="$(package libquorixsdk-dev)"
    contains "$dev" 'include/quorix/QuorixSDK\.h' 'include/quorix/QuorixValues\.h' \
             'lib/(.*/)?libQuorixSDK\.so' 'lib/(.*/)?pkgconfig/quorix-sdk\.pc' \
             'lib/(.*/)?cmake/QuorixSDK/QuorixSDKConfig\.cmake'
    grep -q 'libquorixsdk0' <<<"$(dpkg-deb -f "$dev" Depends)" || { echo "libquorixsdk-dev does not depend on libquorixsdk0"; exit 1; }
    if [ -e "$build/tools/quorix" ]; then
        tools="$(package quorix-tools)"
        contains "$tools" 'bin/quorix' 'bin/quorix-sim' 'lib/udev/rules\.d/60-quorix\.rules'
        grep -q 'libquorixsdk0' <<<"$(dpkg-deb -f "$tools" Depends)" || { echo "quorix-tools does not depend on libquorixsdk0"; exit 1; }
    fi
fi
echo "install test passed"
