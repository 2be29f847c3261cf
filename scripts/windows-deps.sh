#!/usr/bin/env bash
# Builds static zlib, libpng, libtiff and ISA-L for a mingw-w64 target from Debian's source packages, the
# same versions as Debian's own libraries, into PREFIX (lib/, include/). Skips the build when
# PREFIX already holds them.
#   scripts/windows-deps.sh x86_64|i686 PREFIX
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="$1"
prefix="$(mkdir -p "$2" && cd "$2" && pwd)"
toolchain="$root/cmake/mingw-w64-$arch.cmake"
[ -f "$toolchain" ] || { echo "windows-deps.sh: no toolchain for '$arch'" >&2; exit 2; }
[ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libz.a" ] && [ -f "$prefix/lib/libisal.a" ] &&
  [ -f "$prefix/lib/libtiff.a" ] && exit 0

work="$(dirname "$prefix")/deps-src"
sources="$work/sources"
"$root/scripts/debian-source.sh" "$work" libpng1.6=libpng zlib=zlib libisal=isa-l tiff=tiff

build="$work/build-$arch"
mkdir -p "$prefix/lib" "$prefix/include"
cmake -S "$sources/zlib" -B "$build/zlib" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -Wno-dev >/dev/null
cmake --build "$build/zlib" -j2 --target zlibstatic >/dev/null  # zlib's install wants the DLL too
cp "$build/zlib/libzlibstatic.a" "$prefix/lib/libz.a"
cp "$sources/zlib/zlib.h" "$build/zlib/zconf.h" "$prefix/include/"
cmake -S "$sources/libpng" -B "$build/libpng" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DWIN_DEPS_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -Wno-dev >/dev/null
cmake --build "$build/libpng" -j2 >/dev/null
cmake --install "$build/libpng" >/dev/null
# libtiff with the codecs that need no other library (none, LZW, PackBits) and Deflate on the
# static zlib; no tools, tests or C++ interface.
cmake -S "$sources/tiff" -B "$build/tiff" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
  -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a" \
  -Dzlib=ON -Dlibdeflate=OFF -Djpeg=OFF -Dold-jpeg=OFF -Djbig=OFF -Dlerc=OFF -Dlzma=OFF \
  -Dzstd=OFF -Dwebp=OFF -Dpixarlog=OFF -Dcxx=OFF -Dtiff-tools=OFF -Dtiff-tests=OFF \
  -Dtiff-contrib=OFF -Dtiff-docs=OFF -Wno-dev >/dev/null
cmake --build "$build/tiff" -j2 --target tiff >/dev/null
cmake --install "$build/tiff" --component Unspecified >/dev/null 2>&1 ||
  cmake --install "$build/tiff" >/dev/null
# ISA-L with its own makefile: x86_64 with its assembly (nasm), i686 with its plain C code, which
# needs byte swaps that mingw's headers lack under the names it uses (the compiler's built-ins).
rm -rf "$build/isa-l" && cp -r "$sources/isa-l" "$build/isa-l"
if [ "$arch" = x86_64 ]; then
  isal=(arch=mingw AS=nasm)
else
  isal=(arch=noarch CC=i686-w64-mingw32-gcc AR=i686-w64-mingw32-ar
        "D=to_be32=__builtin_bswap32 bswap_32=__builtin_bswap32 isal_bswap32=__builtin_bswap32 isal_bswap64=__builtin_bswap64")
fi
make -C "$build/isa-l" -f Makefile.unx -j2 "${isal[@]}" lib isa-l.h >/dev/null
cp "$build/isa-l/bin/isa-l.a" "$prefix/lib/libisal.a"
cp "$build/isa-l/isa-l.h" "$prefix/include/"
mkdir -p "$prefix/include/isa-l"
cp "$build/isa-l"/include/*.h "$prefix/include/isa-l/"
