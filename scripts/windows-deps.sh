#!/usr/bin/env bash
# Builds static zlib and libpng for a mingw-w64 target from Debian's source packages, the same
# versions as Debian's own libraries, into PREFIX (lib/, include/). Skips the build when PREFIX
# already holds them.
#   scripts/windows-deps.sh x86_64|i686 PREFIX
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
arch="$1"
prefix="$(mkdir -p "$2" && cd "$2" && pwd)"
toolchain="$root/cmake/mingw-w64-$arch.cmake"
[ -f "$toolchain" ] || { echo "windows-deps.sh: no toolchain for '$arch'" >&2; exit 2; }
[ -f "$prefix/lib/libpng16.a" ] && [ -f "$prefix/lib/libz.a" ] && exit 0

work="$(dirname "$prefix")/deps-src"
sources="$work/sources"
if [ ! -d "$sources/libpng" ] || [ ! -d "$sources/zlib" ]; then
  # A private apt state that lists source packages only, so the system's lists stay as they are.
  apt="$work/apt"
  mkdir -p "$apt/etc" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources > "$apt/etc/src.sources"
  : > "$apt/empty.list"
  opts=(-o Dir::Etc::sourcelist="$apt/empty.list" -o Dir::Etc::sourceparts="$apt/etc"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  apt-get "${opts[@]}" update -qq
  # The newest version whose files are in the main pocket (the security pocket may list a source
  # package whose files it does not serve).
  mainver() {
    apt-cache "${opts[@]}" showsrc "$1" | awk -v p="$1" '/^Package: /{pk=$2} /^Version: /{v=$2}
      /^Directory: pool\/main\//{ if (pk==p) print v }' | sort -V | tail -1
  }
  (cd "$work/download" && apt-get "${opts[@]}" source -qq --download-only \
    "libpng1.6=$(mainver libpng1.6)" "zlib=$(mainver zlib)")
  rm -rf "$sources" && mkdir -p "$sources"
  dpkg-source -x --no-check "$work"/download/libpng1.6_*.dsc "$sources/libpng" >/dev/null
  dpkg-source -x --no-check "$work"/download/zlib_*.dsc "$sources/zlib" >/dev/null
fi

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
