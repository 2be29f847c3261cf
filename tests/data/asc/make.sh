#!/usr/bin/env bash
# Writes the ESRI ASCII grids in this folder again with GDAL (Debian's gdal-bin), as the tests use
# them: 64 x 48 float heights h(x, y) = ((7x + 13y) mod 997) / 4 - 50.25 (every one a quarter, so
# that any printing of them is exact), written by GDAL's AAIGrid driver
#   corner.asc   a lower left corner and square cells
#   cells.asc    cells of 30 x 20 (dx and dy)
#   nodata.asc   a block of 6 x 5 samples of -9999 from x 10, y 20, and NODATA_value -9999
# and, edited from GDAL's output as other tools write them:
#   centre.asc   the centre of the lower left cell (xllcenter, yllcenter), keys in capitals
#   bad.asc      nodata.asc with the second number of line 9 turned into "1.2.3"
#   short.asc    corner.asc without its last number
#   tests/data/asc/make.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fixtures.sh"
python3 - <<'PYTHON'
import struct
w, h = 64, 48
heights = [((7 * x + 13 * y) % 997) / 4 - 50.25 for y in range(h) for x in range(w)]
open('plain.r32', 'wb').write(struct.pack('<%df' % len(heights), *heights))
for y in range(20, 25):
    for x in range(10, 16):
        heights[y * w + x] = -9999
open('voids.r32', 'wb').write(struct.pack('<%df' % len(heights), *heights))
PYTHON
vrt() {  # FILE
  cat <<VRT
<VRTDataset rasterXSize="64" rasterYSize="48">
  <GeoTransform>500000, 30, 0, 4200000, 0, -30</GeoTransform>
  <VRTRasterBand dataType="Float32" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativetoVRT="1">$1</SourceFilename>
    <ImageOffset>0</ImageOffset><PixelOffset>4</PixelOffset><LineOffset>256</LineOffset>
  </VRTRasterBand>
</VRTDataset>
VRT
}
vrt plain.r32 > plain.vrt
vrt voids.r32 > voids.vrt
gdal_translate -q -of AAIGrid plain.vrt "$here/corner.asc"
gdal_translate -q -of AAIGrid -a_ullr 500000 4200000 501920 4199040 plain.vrt "$here/cells.asc"
gdal_translate -q -of AAIGrid -a_nodata -9999 voids.vrt "$here/nodata.asc"
rm -f "$here"/*.prj "$here"/*.aux.xml
sed -e 's/^xllcorner *\([-0-9.]*\)/XLLCENTER 500015/' -e 's/^yllcorner *\([-0-9.]*\)/YLLCENTER 4198575/' \
  -e 's/^ncols/NCOLS/' -e 's/^nrows/NROWS/' -e 's/^cellsize/CELLSIZE/' "$here/corner.asc" > "$here/centre.asc"
awk 'NR == 9 { $2 = "1.2.3" } { print }' "$here/nodata.asc" > "$here/bad.asc"
python3 - "$here/corner.asc" "$here/short.asc" <<'PYTHON'
import sys
text = open(sys.argv[1]).read().rstrip()
open(sys.argv[2], 'w').write(text[:text.rstrip().rfind(' ')] + '\n')
PYTHON
