#!/usr/bin/env bash
# Builds the fuzz target with clang and runs it:  fuzz/run.sh [SECONDS]   (default 60)
# The corpus it grows stays in build/fuzz/corpus between runs; a crash leaves its input in
# build/fuzz/ as crash-*.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-60}"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_convert
mkdir -p "$build/corpus"
cd "$build"
# Inputs up to 4 KiB reach every rule (sides up to 45, short and odd tails) and keep runs fast.
./fuzz/fuzz_convert -max_total_time="$seconds" -max_len=4096 -len_control=0 -timeout=10 -print_final_stats=1 \
  corpus "$root/fuzz/seeds"
