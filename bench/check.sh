#!/usr/bin/env bash
# Measures what the reading check adds to a conversion: quillmere --fast on terrain at 4097 and
# 16385, as 16-bit samples and as floats (medians of ROUNDS runs, whole processes, output to
# a file), against the check alone on the same loaded file (bench_check, median of 9). The
# check's share is its time over the --fast run's; the target is at most 3 %.
#   bench/check.sh [ROUNDS]        default 3
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
rounds="${1:-3}"
exe="$build/quillmere"
bench_build quillmere terraingen bench_check
for side in 4097 16385; do
  [ -f "$side.raw" ] || "$build/terraingen" "$side" "$side.raw"
  [ -f "$side.r32" ] || python3 - "$side" <<'PYTHON'
import array, sys
side = sys.argv[1]
samples = array.array('H')
with open(side + '.raw', 'rb') as f:
    samples.frombytes(f.read())
with open(side + '.r32', 'wb') as out:
    step = 1 << 22
    for i in range(0, len(samples), step):
        out.write(array.array('f', (v * 0.0625 - 120.5 for v in samples[i:i + step])).tobytes())
PYTHON
done

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "| map | --fast s (median of $rounds) | check ms (median of 9) | share | target <= 3 % |"
echo "|---|---|---|---|---|"
for input in 4097.raw 4097.r32 16385.raw 16385.r32; do
  kind=(); [ "${input##*.}" = r32 ] && kind=(--float)
  for ((i = 0; i < rounds; i++)); do
    rm -f check-out.png; sync
    start=$EPOCHREALTIME
    "$exe" --fast "${kind[@]}" -o check-out.png "$input" >/dev/null
    end=$EPOCHREALTIME
    echo "$end - $start" | bc
  done | median > fast.txt
  check=$("$build/bench/bench_check" "${kind[@]}" "$input" 9 | tail -1)
  awk -v m="$input" -v f="$(cat fast.txt)" -v c="$check" 'BEGIN {
    share = c / 1000 / f * 100
    printf "| %s | %.3f | %.2f | %.2f %% | %s |\n", m, f, c, share, share <= 3 ? "yes" : "NO" }'
done
rm -f check-out.png fast.txt
