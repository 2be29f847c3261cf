#!/usr/bin/env bash
# Writes the GeoTIFF tiles in this folder again with GDAL (Debian's gdal-bin), as the tests use
# them. They are cut from one terrain of 74 x 54 samples whose heights the tests compute again,
# h = (7x + 13y) mod 997 - 300, on a grid of 0.001 degree cells whose upper left corner lies at
# 11 E, 58 N (EPSG 4326):
#   a.tif, b.tif, c.tif, d.tif  2 x 2 tiles of 40 x 30 samples from columns 0 and 34 and rows 0
#                               and 24: neighbours overlap by 6 samples. b.tif holds 16-bit
#                               signed samples, the others 32-bit floats.
#   gap.tif                     40 x 30 samples from column 50, row 0: 10 columns east of a.tif
#   fine.tif                    a.tif's corner with cells of 0.0005 degrees
#   utm.tif                     a.tif's samples in UTM zone 32N (EPSG 32632)
#   other.tif                   12 x 10 samples from column 30, row 20, each 1 higher
#   feet.tif                    a.tif's samples in California zone 3 (EPSG 2227), cells of 100
#                               US survey feet
#   tests/data/mosaic/make.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fixtures.sh"
python3 - <<'PYTHON'
import struct
def tile(name, x0, y0, w, h, fmt='<%df', add=0):
    values = [(7 * x + 13 * y) % 997 - 300 + add
              for y in range(y0, y0 + h) for x in range(x0, x0 + w)]
    open(name + '.raw', 'wb').write(struct.pack(fmt % len(values), *values))
tile('a', 0, 0, 40, 30)
tile('b', 34, 0, 40, 30, '<%dh')
tile('c', 0, 24, 40, 30)
tile('d', 34, 24, 40, 30)
tile('gap', 50, 0, 40, 30)
tile('other', 30, 20, 12, 10, add=1)
PYTHON
vrt() {  # NAME TYPE BYTES WIDTH HEIGHT X0 Y0 CELL SRS
  echo "<VRTDataset rasterXSize=\"$4\" rasterYSize=\"$5\"><SRS>$9</SRS>"
  echo "<GeoTransform>$6, $8, 0, $7, 0, -$8</GeoTransform>"
  echo "<VRTRasterBand dataType=\"$2\" band=\"1\" subClass=\"VRTRawRasterBand\">"
  echo "<SourceFilename relativetoVRT=\"1\">$1.raw</SourceFilename><ImageOffset>0</ImageOffset>"
  echo "<PixelOffset>$3</PixelOffset><LineOffset>$(($4 * $3))</LineOffset></VRTRasterBand>"
  echo "</VRTDataset>"
}
corner() {  # COLUMN ROW: the coordinates of a sample's upper left corner
  python3 -c "print('%.3f %.3f' % (11 + $1 * 0.001, 58 - $2 * 0.001))"
}
geo() {  # NAME TYPE BYTES WIDTH HEIGHT COLUMN ROW
  read -r x y < <(corner "$6" "$7")
  vrt "$1" "$2" "$3" "$4" "$5" "$x" "$y" 0.001 EPSG:4326 > "$1.vrt"
  gdal_translate -q "$1.vrt" "$here/$1.tif"
}
geo a Float32 4 40 30 0 0
geo b Int16 2 40 30 34 0
geo c Float32 4 40 30 0 24
geo d Float32 4 40 30 34 24
geo gap Float32 4 40 30 50 0
geo other Float32 4 12 10 30 20
vrt a Float32 4 40 30 11 58 0.0005 EPSG:4326 > fine.vrt
gdal_translate -q fine.vrt "$here/fine.tif"
vrt a Float32 4 40 30 500000 4200000 30 EPSG:32632 > utm.vrt
gdal_translate -q utm.vrt "$here/utm.tif"
vrt a Float32 4 40 30 6000000 2000000 100 EPSG:2227 > feet.vrt
gdal_translate -q feet.vrt "$here/feet.tif"
