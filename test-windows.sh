#!/usr/bin/env bash
# Builds the Windows executables with mingw-w64 and tests both under Wine:
#   ./test-windows.sh
# The x86_64 programs run under 64-bit Wine. The i686 programs run under 32-bit Wine in a prefix of
# their own; these machines' kernels refuse 32-bit programs, so scripts/wine32.sh has qemu-user run
# them for the length of this script (a machine-wide registration, removed at the end whatever
# happens). Both stages run with wine32 installed beside wine64.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$root/scripts/setup.sh" windows

for arch in x86_64 i686; do
  build="$root/build/windows-$arch"
  echo "== Windows $arch: static zlib, libpng, libtiff and ISA-L from Debian's sources"
  "$root/scripts/windows-deps.sh" "$arch" "$build/deps"
  echo "== Windows $arch: quillmere.exe and quillmere-raw.exe"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DWIN_DEPS_PREFIX="$build/deps" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF \
    -DQUILLMERE_WERROR=ON >/dev/null
  cmake --build "$build" -j2 --target quillmere quillmere-raw holdfile quillmere-ansi
  # Only system DLLs: the programs run on a bare Windows.
  for exe in quillmere quillmere-raw; do
    imports=$("$arch-w64-mingw32-objdump" -p "$build/$exe.exe" | awk '/DLL Name/ { print $3 }' | LC_ALL=C sort | tr '\n' ' ')
    echo "$exe.exe imports: $imports"
    [ "$imports" = "KERNEL32.dll USER32.dll msvcrt.dll " ] || { echo "unexpected imports: $imports" >&2; exit 1; }
  done
done

echo "== Wine for 32-bit programs"
trap '"$root/scripts/wine32.sh" unregister' EXIT
"$root/scripts/wine32.sh" setup "$root/build/qemu"

for arch in x86_64 i686; do
  echo "== Windows $arch: tests under Wine"
  tests="$root/build/test-windows-$arch"
  winearch=win64
  [ "$arch" = i686 ] && winearch=win32
  cmake -S "$root" -B "$tests" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WERROR=ON \
    -DQUILLMERE_WINDOWS_BUILD="$root/build/windows-$arch" -DQUILLMERE_WINEARCH=$winearch >/dev/null
  cmake --build "$tests" -j2 --target blackbox_tests_windows
  ctest --test-dir "$tests" -L windows -j2 --output-on-failure
done
