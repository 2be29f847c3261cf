#!/usr/bin/env bash
# Measures the GeoTIFF input against GDAL: a 10812 x 10812 float GeoTIFF of terrain in metres
# (as 1/3-arc-second tiles come), once with Deflate and the floating-point predictor in strips,
# once in tiles of 512 x 512 with LZW, converted to a 16-bit PNG by quillmere (default and
# --fast) and by gdal_translate -ot UInt16 -scale MIN MAX 0 65535 -of PNG; whole processes,
# median of ROUNDS, with peak RSS. Targets: the default mode at most 1.1x GDAL's time, --fast at
# most 0.3x. Then a job that reads a part of each file (a tile of a set, a window) against the
# whole map. Needs gdal-bin.
#   bench/geotiff.sh [ROUNDS] [SIDE]        default 1 round, 10812
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
rounds="${1:-1}"
side="${2:-10812}"
command -v gdal_translate >/dev/null || { echo "bench/geotiff.sh needs gdal-bin" >&2; exit 2; }
exe="$build/quillmere"
bench_build quillmere terraingen
[ -f "$side.raw" ] || "$build/terraingen" "$side" "$side.raw"
cat > "tiff-$side.vrt" <<VRT
<VRTDataset rasterXSize="$side" rasterYSize="$side">
  <VRTRasterBand dataType="UInt16" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativetoVRT="1">$side.raw</SourceFilename>
    <ImageOffset>0</ImageOffset><PixelOffset>2</PixelOffset><LineOffset>$((2 * side))</LineOffset>
  </VRTRasterBand>
</VRTDataset>
VRT
# Metres: 0..65535 onto -120.5..3975.4375, in floats.
[ -f "tiff-$side-deflate.tif" ] || gdal_translate -q -ot Float32 -scale 0 65535 -120.5 3975.4375 \
  -co COMPRESS=DEFLATE -co PREDICTOR=3 -co BIGTIFF=IF_SAFER "tiff-$side.vrt" "tiff-$side-deflate.tif"
[ -f "tiff-$side-lzw.tif" ] || gdal_translate -q -co COMPRESS=LZW -co TILED=YES \
  -co BLOCKXSIZE=512 -co BLOCKYSIZE=512 -co BIGTIFF=IF_SAFER "tiff-$side-deflate.tif" "tiff-$side-lzw.tif"

median() { sort -n | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }
run() {  # OUTPUT COMMAND...: "seconds kib" of the median run
  for ((i = 0; i < rounds; i++)); do
    rm -f "$1"; sync
    /usr/bin/time -f "%e %M" -o time.txt "${@:2}" >/dev/null 2>&1
    cat time.txt
  done | median
}
row() {  # FILE WHAT SECONDS KIB BASE_SECONDS: a table row, the time against the base's
  awk -v f="$1" -v w="$2" -v s="$3" -v k="$4" -v b="$5" \
    'BEGIN { printf "| %s | %s | %.2f | %.0f | %.2f |\n", f, w, s, k / 1024, s / b }'
}
# A job that reads a part of the map: one tile of a 4 x 4 set (resized to the nearest side that
# splits, the range given as every job of a set is) and a window a seventh of the side across and a
# ninth down (1544 x 1201 at 10812), both --fast, against the whole map's --fast conversion. A file
# of many strips decodes only the strips they read.
tiled=$(( (side + 2) / 4 * 4 + 1 ))
window="$((side / 7))x$((side / 9))"
parts=""
echo "| file | tool | s | peak RSS MiB | against GDAL |"
echo "|---|---|---|---|---|"
for kind in deflate lzw; do
  file="tiff-$side-$kind.tif"
  read -r low high < <(gdalinfo -mm "$file" 2>/dev/null | awk -F'[=,]' '/Computed Min\/Max/ { print $2, $3 }')
  read -r gs gk < <(run g.png gdal_translate -q -ot UInt16 -scale "$low" "$high" 0 65535 -of PNG "$file" g.png)
  read -r ds dk < <(run d.png "$exe" -o d.png "$file")
  read -r fs fk < <(run f.png "$exe" --fast -o f.png "$file")
  row "$file" gdal_translate "$gs" "$gk" "$gs"
  row "$file" quillmere "$ds" "$dk" "$gs"
  row "$file" "quillmere --fast" "$fs" "$fk" "$gs"
  read -r ts tk < <(run t_x1_y2.png "$exe" --fast --resize "${tiled}x$tiled" --tiles 4x4 --tile 1,2 \
    --range "$low:$high" -o t.png "$file")
  read -r cs ck < <(run c.png "$exe" --fast --crop "$((side / 5)),$((side / 4)),$window" -o c.png "$file")
  parts+="$(row "$file" "whole map" "$fs" "$fk" "$fs")"$'\n'
  parts+="$(row "$file" "tile 1,2 of 4 x 4" "$ts" "$tk" "$fs")"$'\n'
  parts+="$(row "$file" "${window/x/ x } window" "$cs" "$ck" "$fs")"$'\n'
done
echo
echo "| file | job | s | peak RSS MiB | against the whole map's --fast |"
echo "|---|---|---|---|---|"
printf '%s' "$parts"
rm -f g.png g.png.aux.xml d.png f.png t_x1_y2.png c.png time.txt
