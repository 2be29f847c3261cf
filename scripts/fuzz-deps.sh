#!/usr/bin/env bash
# Builds static zlib and libpng from Debian's source packages (the versions of Debian's own
# libraries) with clang and the fuzzer's instrumentation, into PREFIX (lib/, include/), so that
# the fuzzer's coverage reaches inside the decoder. Skips the build when PREFIX holds them.
#   scripts/fuzz-deps.sh PREFIX
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="$(mkdir -p "$1" && cd "$1" && pwd)"
[ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libz.a" ] && exit 0

work="$(dirname "$prefix")/deps-src"
"$root/scripts/debian-source.sh" "$work" libpng1.6=libpng zlib=zlib
build="$work/build-fuzz"
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -g -O1"
common=(-DCMAKE_C_COMPILER=clang -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_C_FLAGS=$flags"
        -Wno-dev)
mkdir -p "$prefix/lib" "$prefix/include"
# zlib's own configure, on a copy of the source (Debian's source lacks the files zlib's CMake build
# lists for Windows, and configure rewrites files in the tree it runs in).
rm -rf "$build/zlib" && mkdir -p "$build" && cp -r "$work/sources/zlib" "$build/zlib"
(cd "$build/zlib" && CC=clang CFLAGS="$flags" ./configure --static >/dev/null &&
  make -j2 libz.a >/dev/null)
cp "$build/zlib/libz.a" "$prefix/lib/libz.a"
cp "$build/zlib/zlib.h" "$build/zlib/zconf.h" "$prefix/include/"
cmake -S "$work/sources/libpng" -B "$build/libpng" "${common[@]}" \
  -DCMAKE_INSTALL_PREFIX="$prefix" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
  -DPNG_EXECUTABLES=OFF >/dev/null
cmake --build "$build/libpng" -j2 >/dev/null
cmake --install "$build/libpng" >/dev/null
