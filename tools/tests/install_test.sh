#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds a small program
# against it twice: with pkg-config and with find_package(QuorixSDK).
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
echo "install test passed"
