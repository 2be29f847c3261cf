#!/usr/bin/env bash
# Measures the reading of an ESRI ASCII grid: a 100 MB grid (the 4097 terrain as float metres
# with two decimals, written by GDAL when it is installed, else by Python in the same form)
# parsed by the program (bench_asc, median of ROUNDS, one core), and converted whole by
# quillmere --fast, against GDAL reading the same grid into a raw float file
# (gdal_translate -of ENVI), when GDAL is installed.
#   bench/asc.sh [ROUNDS]        default 3
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
rounds="${1:-3}"
bench_build quillmere terraingen bench_asc
exe="$build/quillmere"
[ -f 4097.raw ] || "$build/terraingen" 4097 4097.raw
[ -f 4097.asc ] || python3 - <<'PYTHON'
import array
samples = array.array('H', open('4097.raw', 'rb').read())
with open('4097.asc', 'w') as out:
    out.write('ncols 4097\nnrows 4097\nxllcorner 500000\nyllcorner 4200000\ncellsize 1\n'
              'NODATA_value -9999\n')
    for y in range(4097):
        row = samples[y * 4097:(y + 1) * 4097]
        out.write(' '.join('%.2f' % (v * 0.0625 - 120.5 + (v % 7) * 0.01) for v in row) + '\n')
PYTHON
size=$(stat -c %s 4097.asc)
read -r parse rate < <(taskset -c 0 "$build/bench/bench_asc" 4097.asc "$rounds" | tail -1)
start=$EPOCHREALTIME; "$build/quillmere" --fast -o asc-out.png 4097.asc >/dev/null; end=$EPOCHREALTIME
whole=$(echo "$end - $start" | bc)
echo "| $((size / 1000000)) MB .asc, 4097 x 4097 | seconds | MB/s |"
echo "|---|---|---|"
echo "| parsed (one core, median of $rounds) | $parse | $rate |"
printf "| quillmere --fast, whole conversion | %.3f | |\n" "$whole"
if command -v gdal_translate >/dev/null; then
  start=$EPOCHREALTIME; gdal_translate -q -of ENVI 4097.asc asc-gdal.img; end=$EPOCHREALTIME
  gdal=$(echo "$end - $start" | bc)
  printf "| gdal_translate -of ENVI (GDAL reading it) | %.3f | %.1f |\n" "$gdal" "$(echo "scale=1; $size / 1000000 / $gdal" | bc)"
  rm -f asc-gdal.img asc-gdal.hdr asc-gdal.img.aux.xml
fi
rm -f asc-out.png
