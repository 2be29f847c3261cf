#!/usr/bin/env bash
# Measures the fill on the void patterns that cost most, each an 8193 x 8193 float map (synthetic
# terrain in metres) converted with --fast, and prints a table against the targets: at most 5 s a
# run, and a peak RSS of at most the input plus 16 MiB plus 12 bytes a void.
#   none          no void (the reference)
#   checkerboard  every other sample void: 33.5 million one-sample regions
#   sparse        one valid sample in 64, on a grid of 8: one region threaded through the map
#   frame         the edge samples: one thin region whose box is the whole map
#   all-but-one   one valid sample in the middle
#   scattered     three samples in ten void at random: millions of small regions of every shape
#   bench/fill.sh [SIDE]        default 8193
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench-release"
data="$root/build/bench"
side="${1:-8193}"

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target quillmere terraingen >/dev/null
exe="$build/quillmere"
mkdir -p "$data"
cd "$data"

echo "| $side float, --fast | voids | s (target <= 5) | peak RSS MiB | target MiB | met |"
echo "|---|---|---|---|---|---|"
for pattern in none checkerboard sparse frame all-but-one scattered; do
  file="voids-$pattern-$side.r32"
  [ -f "$file" ] || "$build/terraingen" --voids "$pattern" "$side" "$file"
  /usr/bin/time -f "%e %M" -o time.txt "$exe" --fast --float -o out.png "$file" > out.txt
  read -r seconds kib < time.txt
  voids=$(awk '/^Voids filled/ { print $3 }' out.txt)
  input=$(stat -c %s "$file")
  awk -v p="$pattern" -v n="${voids:-0}" -v s="$seconds" -v k="$kib" -v i="$input" 'BEGIN {
    rss = k / 1024; target = i / 1048576 + 16 + 12 * n / 1048576
    printf "| %s | %d | %.2f | %.0f | %.0f | %s |\n", p, n, s, rss, target,
      (s <= 5 && rss <= target) ? "yes" : "NO" }'
done
rm -f out.png out.txt time.txt
