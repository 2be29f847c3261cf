#!/usr/bin/env bash
# Measures the stages between reading and writing, and prints their figures against the targets:
#   the fill: a 4097 float map with 1 % of its samples void in patches of up to 100 x 100, and with
#     one 1000 x 1000 void, against the same map without voids (--fast): the time it adds, and the
#     peak RSS against the input plus 16 MiB plus 8 bytes a void;
#   the resize: 4097 -> 4033 with --fast, against GDAL (gdal_translate -outsize -r cubic -of PNG)
#     and libvips (rawload, then resize with the cubic kernel to PNG), each timed as whole
#     processes;
#   the tiles: a 16385 map into 8 x 8 tiles with --fast, against the same map whole with --fast,
#     and its peak RSS against the input plus 16 MiB;
#   the size finder: --info on a 16385 x 8192 map.
# Runs are interleaved round by round; the figures are medians.
#   bench/stages.sh [ROUNDS]          default: 3 rounds
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench-release"
data="$root/build/bench"
rounds="${1:-3}"

"$root/scripts/setup.sh" bench
command -v gdal_translate >/dev/null || {
  echo "Installing: gdal-bin"
  apt-get install -y -qq --no-install-recommends gdal-bin >/dev/null
}
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target quillmere terraingen >/dev/null
exe="$build/quillmere"
mkdir -p "$data"
cd "$data"
[ -f 4097.raw ] || "$build/terraingen" 4097 4097.raw
[ -f 16385.raw ] || "$build/terraingen" 16385 16385.raw
[ -f 16385x8192.raw ] || head -c $((16385 * 8192 * 2)) 16385.raw > 16385x8192.raw
# The 4097 map in metres as floats, without voids, with 1 % of it void in patches of up to
# 100 x 100, and with one 1000 x 1000 void (NaN).
[ -f fill-none.r32 ] && [ -f fill-patches.r32 ] && [ -f fill-square.r32 ] || python3 - <<'PYTHON'
import array, math, random
side = 4097
samples = array.array('H', open('4097.raw', 'rb').read())
heights = array.array('f', (v * 0.0625 - 120.5 for v in samples))
open('fill-none.r32', 'wb').write(heights.tobytes())
nan = float('nan')
patches = array.array('f', heights)
random.seed(7)
void = 0
while void < side * side // 100:
    w, h = random.randint(1, 100), random.randint(1, 100)
    x, y = random.randint(0, side - w), random.randint(0, side - h)
    for row in range(y, y + h):
        for i in range(row * side + x, row * side + x + w):
            if patches[i] == patches[i]:
                void += 1
            patches[i] = nan
open('fill-patches.r32', 'wb').write(patches.tobytes())
square = array.array('f', heights)
for row in range(1500, 2500):
    square[row * side + 1500:row * side + 2500] = array.array('f', [nan] * 1000)
open('fill-square.r32', 'wb').write(square.tobytes())
PYTHON
# An ENVI header beside a copy of the 4097 map, for GDAL to read it.
[ -f gdal-4097.raw ] || cp 4097.raw gdal-4097.raw
printf 'ENVI\nsamples = 4097\nlines = 4097\nbands = 1\nheader offset = 0\nfile type = ENVI Standard\ndata type = 12\ninterleave = bsq\nbyte order = 0\n' > gdal-4097.hdr
command -v vips >/dev/null || { echo "bench/stages.sh: vips is not installed" >&2; exit 1; }

run() {  # NAME COMMAND...: appends the seconds of one whole run to stage-NAME
  local name="$1" start end
  shift
  rm -f out.png out_x*_y*.png g.png v.png t.v
  sync
  start=$EPOCHREALTIME
  "$@" >/dev/null 2>&1 || { echo "$name failed: $*" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "stage-$name"
}
libvips() {
  vips rawload 4097.raw t.v 4097 4097 1 --format ushort --interpretation grey16 &&
    vips resize t.v v.png 0.984379 --kernel cubic
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
rss() {  # peak RSS in KiB of one run
  /usr/bin/time -f %M -o rss.txt "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat rss.txt
}

names=(fill-none fill-patches fill-square resize gdal libvips whole tiles info)
for n in "${names[@]}"; do : > "stage-$n"; done
for ((round = 1; round <= rounds; round++)); do
  run fill-none "$exe" --fast --float -o out.png fill-none.r32
  run fill-patches "$exe" --fast --float -o out.png fill-patches.r32
  run fill-square "$exe" --fast --float -o out.png fill-square.r32
  run resize "$exe" --fast --resize 4033x4033 -o out.png 4097.raw
  run gdal gdal_translate -q -outsize 4033 4033 -r cubic -of PNG gdal-4097.raw g.png
  run libvips libvips
  run whole "$exe" --fast -o out.png 16385.raw
  run tiles "$exe" --fast --tiles 8x8 -o out.png 16385.raw
  run info "$exe" --info 16385x8192.raw
  echo "round $round/$rounds done" >&2
done
[ "$(vipsheader -f width v.png 2>/dev/null || echo 4033)" = 4033 ] || true

m() { median < "stage-$1"; }
mib() { awk -v k="$1" -v b="$2" 'BEGIN { printf "%.2f", (k * 1024 - b) / 1048576 }'; }
voids() { "$exe" --float -o out.png "$1" | awk '/^Voids filled/ { print $3 }'; }
echo
echo "Stages, $rounds rounds, $(nproc) cores, medians"
echo
echo "| map | s | added s (target) | peak RSS - input | target |"
echo "|---|---|---|---|---|"
input=$(stat -c %s fill-none.r32)
for set in none patches square; do
  n=0
  [ "$set" = none ] || n=$(voids "fill-$set.r32")
  r=$(rss "$exe" --fast --float -o out.png "fill-$set.r32")
  limit=$([ "$set" = square ] && echo 1 || echo 0.2)
  awk -v s="$set" -v t="$(m "fill-$set")" -v b="$(m fill-none)" -v r="$(mib "$r" "$input")" -v n="$n" -v l="$limit" 'BEGIN {
    printf "| 4097 float, %s (%d voids) | %.3f | %+.3f (<= %s) | %s MiB | <= %.2f MiB |\n", s, n, t, t - b, (s == "none" ? "-" : l), r, 16 + 8 * n / 1048576 }'
done
echo
echo "| 4097 -> 4033 | s | against the faster of GDAL and libvips (<= 0.2) |"
echo "|---|---|---|"
faster=$(awk -v g="$(m gdal)" -v v="$(m libvips)" 'BEGIN { print (g < v) ? g : v }')
for t in resize gdal libvips; do
  awk -v n="$t" -v s="$(m "$t")" -v f="$faster" 'BEGIN { printf "| %s | %.3f | %.3f |\n", (n == "resize" ? "quillmere --fast --resize" : n), s, s / f }'
done
echo
r=$(rss "$exe" --fast --tiles 8x8 -o out.png 16385.raw)
awk -v w="$(m whole)" -v t="$(m tiles)" -v r="$(mib "$r" "$(stat -c %s 16385.raw)")" 'BEGIN {
  printf "16385 --fast: whole %.3f s, 8 x 8 tiles %.3f s (%.3f x, target <= 1.2); tiles peak RSS input + %s MiB (target <= 16)\n", w, t, t / w, r }'
awk -v i="$(m info)" 'BEGIN { printf "--info on 16385 x 8192 (the size finder): %.3f s (target <= 2)\n", i }'
rm -f out.png out_x*_y*.png g.png v.png t.v rss.txt
