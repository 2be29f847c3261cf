#!/usr/bin/env bash
# Measures what the raw layouts cost: the same 4097 terrain map as 16-bit little-endian (the
# default layout), big-endian, with --size, as signed 16-bit heights crossing zero, as 8-bit
# samples and as 32-bit floats, through quillmere in its default mode and with --fast. Runs are interleaved round by round; the table gives medians, each
# layout's time against the default layout's, and what floats add.
#   bench/layouts.sh [ROUNDS]          default: 5 rounds
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench-release"
data="$root/build/bench"
rounds="${1:-5}"

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target quillmere terraingen >/dev/null
exe="$build/quillmere"
mkdir -p "$data"
cd "$data"
[ -f 4097.raw ] || "$build/terraingen" 4097 4097.raw
# The same heights in the other layouts: bytes swapped, signed metres, 8-bit, and floats in metres.
[ -f 4097-be.raw ] && [ -f 4097.r32 ] && [ -f 4097-signed3.raw ] && [ -f 4097-widesigned.raw ] &&
  [ -f 4097.r8 ] && [ -f 4097-wide8.raw ] || python3 - <<'PYTHON'
import array
samples = array.array('H', open('4097.raw', 'rb').read())
assert min(samples) == 0 and max(samples) == 65535
swapped = array.array('H', samples)
swapped.byteswap()
open('4097-be.raw', 'wb').write(swapped.tobytes())
open('4097.r32', 'wb').write(array.array('f', (v * 0.0625 - 120.5 for v in samples)).tobytes())
# Signed heights from -32767 (-32768 is the void marker) to 32767, and the 16-bit map of the
# samples they become.
heights = array.array('h', (max(v - 32768, -32767) for v in samples))
open('4097-signed3.raw', 'wb').write(heights.tobytes())
scale = 65535 / 65534
open('4097-widesigned.raw', 'wb').write(
    array.array('H', (int((h + 32767) * scale + 0.5) for h in heights)).tobytes())
bytes8 = bytes(v >> 8 for v in samples)
open('4097.r8', 'wb').write(bytes8)
open('4097-wide8.raw', 'wb').write(array.array('H', (b * 257 for b in bytes8)).tobytes())
PYTHON

layouts=(default big-endian size float widesigned signed wide8 8-bit)
args_of() {
  case "$1" in
    default) echo "4097.raw" ;;
    big-endian) echo "--big-endian 4097-be.raw" ;;
    size) echo "--size 4097x4097 4097.raw" ;;
    float) echo "--float 4097.r32" ;;
    widesigned) echo "4097-widesigned.raw" ;;
    signed) echo "--signed 4097-signed3.raw" ;;
    wide8) echo "4097-wide8.raw" ;;
    8-bit) echo "--8-bit 4097.r8" ;;
  esac
}
run() {  # seconds of one whole run of quillmere with the given arguments
  # The previous output is removed and written back to disk outside the timed part, so that no
  # run pays for another's file.
  rm -f out.png
  sync
  local start=$EPOCHREALTIME end
  "$exe" -o out.png "$@" >/dev/null 2>&1 || { echo "quillmere $* failed" >&2; exit 1; }
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for mode in default fast; do
  for layout in "${layouts[@]}"; do : > "layout-$mode-$layout"; done
done
run 4097.raw >/dev/null  # warm the page cache
for ((round = 1; round <= rounds; round++)); do
  # Each round starts with another layout, so that none is always the first after a switch.
  order=("${layouts[@]:$((round % 8))}" "${layouts[@]:0:$((round % 8))}")
  for mode in default fast; do
    for layout in "${order[@]}"; do
      # shellcheck disable=SC2046
      if [ "$mode" = fast ]; then t=$(run --fast $(args_of "$layout")); else t=$(run $(args_of "$layout")); fi
      echo "$t" >> "layout-$mode-$layout"
    done
  done
  echo "round $round/$rounds done" >&2
done
rm -f out.png

echo
echo "| mode | layout | median s | against the 16-bit layout of the same image | added s |"
echo "|---|---|---|---|---|"
for mode in default fast; do
  for layout in "${layouts[@]}"; do
    # 8-bit and signed samples make other images: the 16-bit maps of their samples are theirs.
    case "$layout" in
      8-bit) baseline=wide8 ;;
      signed) baseline=widesigned ;;
      *) baseline=default ;;
    esac
    base=$(median < "layout-$mode-$baseline")
    m=$(median < "layout-$mode-$layout")
    case "$layout" in
      wide8) name="16-bit, the 8-bit map's samples" ;;
      widesigned) name="16-bit, the signed map's samples" ;;
      *) name="$layout" ;;
    esac
    awk -v mo="$mode" -v l="$name" -v m="$m" -v b="$base" \
      'BEGIN { printf "| %s | %s | %.3f | %.3f | %+.3f |\n", mo, l, m, m / b, m - b }'
  done
done
