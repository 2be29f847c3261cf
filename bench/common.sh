# Sourced by the benchmarks: strict mode, the C locale, and the folders: root (the project),
# build (a Release build with the benchmarks' targets) and data (the generated maps).
#   bench_build TARGET...   installs the benchmarks' packages, builds the targets and enters data
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[1]}")/.." && pwd)"
build="$root/build/bench-release"
data="$root/build/bench"
bench_build() {
  "$root/scripts/setup.sh" bench
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF \
    -DQUILLMERE_BENCH=ON >/dev/null
  cmake --build "$build" -j2 --target "$@" >/dev/null
  mkdir -p "$data"
  cd "$data"
}
