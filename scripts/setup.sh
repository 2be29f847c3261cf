#!/usr/bin/env bash
# Installs the Debian packages a step needs, only when some are missing.
#   scripts/setup.sh build   compiler, CMake, libpng, ISA-L
#   scripts/setup.sh test    the above, GoogleTest, and the tools the test suite runs
#   scripts/setup.sh windows the above, the mingw-w64 cross compilers and Wine
#   scripts/setup.sh bench   the above, Google Benchmark, GNU time, libvips, ImageMagick, python3
set -euo pipefail

packages=(g++ make cmake libpng-dev zlib1g-dev libisal-dev libtiff-dev)
case "${1:-build}" in
  build) ;;
  test) packages+=(libgtest-dev valgrind clang libclang-rt-dev dpkg-dev fakeroot file lintian man-db groff-base
    parallel openssh-server openssh-client rsync slurm-wlm munge python3) ;;
  bench) packages+=(libbenchmark-dev time libvips-tools imagemagick python3) ;;
  # wine32 comes with scripts/wine32.sh, which also makes 32-bit programs runnable here.
  windows) packages+=(libgtest-dev dpkg-dev g++-mingw-w64-x86-64 g++-mingw-w64-i686 wine64 locales nasm) ;;
  *) echo "setup.sh: unknown step '$1'" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=
[ "$(id -u)" -eq 0 ] || sudo=sudo
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
