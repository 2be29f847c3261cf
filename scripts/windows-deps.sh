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
  # Its sources are the system's own entries, from deb822 .sources files and one-line .list files
  # alike, turned into deb-src entries.
  apt="$work/apt"
  mkdir -p "$apt/etc" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download"
  : > "$apt/etc/src.sources"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && { sed 's/^Types:.*$/Types: deb-src/' "$f"; echo; } >> "$apt/etc/src.sources"
  done
  : > "$apt/etc/src.list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >> "$apt/etc/src.list"
  done
  : > "$apt/empty.list"
  opts=(-o Dir::Etc::sourcelist="$apt/empty.list" -o Dir::Etc::sourceparts="$apt/etc"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
  apt-get "${opts[@]}" update -qq
  # Some pockets list source versions whose files they do not serve: try the versions from the
  # newest down until one downloads.
  fetch() {
    local version
    for version in $(apt-cache "${opts[@]}" showsrc "$1" | awk -v p="$1" '/^Package: /{pk=$2}
        /^Version: /{ if (pk==p) print $2 }' | sort -Vru); do
      (cd "$work/download" && apt-get "${opts[@]}" source -qq --download-only "$1=$version") \
        >/dev/null 2>&1 && return 0
      rm -f "$work/download/$1"_*
    done
    echo "windows-deps.sh: no source version of $1 could be downloaded" >&2
    return 1
  }
  fetch libpng1.6
  fetch zlib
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
