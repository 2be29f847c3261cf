#!/usr/bin/env bash
# Measures the size of --fast's PNG against the default's on every kind of sample: synthetic
# terrain as 16-bit samples, as float metres with a curve of its own (so that the float image is
# not the 16-bit one), as signed heights crossing zero and as 8-bit samples, and a real DEM
# (bench/real-dem.sh) as 16-bit samples, at each SIDE. Prints each ratio and the spread.
#   bench/sizes.sh [SIDE...]        default: 1025 2049 4097
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
sides=("$@")
[ ${#sides[@]} -gt 0 ] || sides=(1025 2049 4097)
exe="$build/quillmere"
bench_build quillmere terraingen
echo "| map | side | default bytes | --fast bytes | --fast / default |"
echo "|---|---|---|---|---|"
for side in "${sides[@]}"; do
  [ -f "$side.raw" ] || "$build/terraingen" "$side" "$side.raw"
  [ -f "real-$side.raw" ] || "$root/bench/real-dem.sh" "$build/terraingen" "$side" "real-$side.raw" ||
    rm -f "real-$side.raw"
  python3 - "$side" <<'PYTHON'
import array, os, sys
side = sys.argv[1]
if all(os.path.exists(f'sizes-{side}.{e}') for e in ('r32', 'signed', 'r8')):
    sys.exit()
samples = array.array('H')
samples.frombytes(open(side + '.raw', 'rb').read())
# Metres over a curve: 0 to 2400 m, flatter low and steeper high, in float.
open(f'sizes-{side}.r32', 'wb').write(
    array.array('f', ((v / 65535) ** 1.5 * 2400 - 35.25 for v in samples)).tobytes())
open(f'sizes-{side}.signed', 'wb').write(
    array.array('h', (max(v - 32768, -32767) // 8 for v in samples)).tobytes())
open(f'sizes-{side}.r8', 'wb').write(bytes(v >> 8 for v in samples))
PYTHON
  for map in "terrain 16-bit:$side.raw:" "terrain float:sizes-$side.r32:--float" \
             "terrain signed:sizes-$side.signed:--signed" "terrain 8-bit:sizes-$side.r8:--8-bit" \
             "real DEM 16-bit:real-$side.raw:"; do
    IFS=: read -r name file option <<<"$map"
    [ -f "$file" ] || continue
    "$exe" $option -o sizes-default.png "$file" >/dev/null 2>&1
    "$exe" --fast $option -o sizes-fast.png "$file" >/dev/null 2>&1
    d=$(stat -c %s sizes-default.png); f=$(stat -c %s sizes-fast.png)
    awk -v n="$name" -v s="$side" -v d="$d" -v f="$f" \
      'BEGIN { printf "| %s | %s | %d | %d | %.3f |\n", n, s, d, f, f / d }'
  done
done | tee sizes.txt
awk -F'|' 'NR > 0 && $6 + 0 > 0 { r = $6 + 0; if (min == "" || r < min) min = r; if (r > max) max = r }
  END { printf "spread: %.3f to %.3f\n", min, max }' sizes.txt
rm -f sizes-default.png sizes-fast.png sizes.txt
