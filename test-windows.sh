#!/usr/bin/env bash
# Builds the Windows executables with mingw-w64 and tests the 64-bit one under Wine:
#   ./test-windows.sh
# The 32-bit (i686) build is compiled, linked and checked, but not run: these machines cannot run
# 32-bit programs, so neither can Wine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh" windows

for arch in x86_64 i686; do
  build="$root/build/windows-$arch"
  echo "== Windows $arch: static zlib and libpng from Debian's sources"
  "$root/scripts/windows-deps.sh" "$arch" "$build/deps"
  echo "== Windows $arch: quillmere.exe and quillmere-raw.exe"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DWIN_DEPS_PREFIX="$build/deps" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF \
    -DQUILLMERE_WERROR=ON >/dev/null
  cmake --build "$build" -j2 --target quillmere quillmere-raw holdfile
  # Only system DLLs: the programs run on a bare Windows.
  for exe in quillmere quillmere-raw; do
    imports=$("$arch-w64-mingw32-objdump" -p "$build/$exe.exe" | awk '/DLL Name/ { print $3 }' | LC_ALL=C sort | tr '\n' ' ')
    echo "$exe.exe imports: $imports"
    [ "$imports" = "KERNEL32.dll USER32.dll msvcrt.dll " ] || { echo "unexpected imports: $imports" >&2; exit 1; }
  done
done

echo "== Windows x86_64: tests under Wine"
tests="$root/build/test-windows"
cmake -S "$root" -B "$tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WERROR=ON \
  -DQUILLMERE_WINDOWS_BUILD="$root/build/windows-x86_64" >/dev/null
cmake --build "$tests" -j2 --target blackbox_tests_windows
ctest --test-dir "$tests" -L windows -j2 --output-on-failure
