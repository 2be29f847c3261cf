#!/usr/bin/env bash
# Writes the TIFF files in this folder again with GDAL (Debian's gdal-bin), as the tests use them:
# 64 x 48 samples whose values the tests compute again, t = 7x + 13y:
#   u8.tif              8-bit, t mod 256
#   u16.tif             16-bit, 11t mod 65536; u16-packbits.tif, u16-deflate-h.tif (Deflate with
#                       the horizontal predictor) the same
#   s16.tif             16-bit signed, (t mod 997) - 300, in tiles of 16 x 16
#   f32.tif             32-bit float, (t mod 997) / 4 - 50.25 (quarters: every one exact), and the
#                       same as f32-deflate-fp.tif (Deflate, floating-point predictor),
#                       f32-lzw-tiled.tif (LZW, tiles of 32 x 16), f32-big.tif (BigTIFF),
#                       f32-be.tif (big-endian), f32-zstd.tif, f32-lzma.tif, f32-lerc.tif, and
#                       f32-overviews.tif (with overviews of 32 x 24 and 16 x 12 after it)
#   f64.tif             64-bit float, the same heights
#   f32-nodata.tif      the floats with a block of 6 x 5 samples of -9999 from x 10, y 20 and
#                       the GDAL no-data tag -9999; f32-nan.tif the block as NaN and no tag
#   rgb.tif, i32.tif    3 bands, and 32-bit integers: refused
# Every file is georeferenced: cells of 30 m, the upper left corner at 500000, 4200000, EPSG 32632.
#   tests/data/tiff/make.sh
source "$(dirname "${BASH_SOURCE[0]}")/../fixtures.sh"
python3 - <<'PYTHON'
import struct
w, h = 64, 48
t = [7 * x + 13 * y for y in range(h) for x in range(w)]
open('u8.raw', 'wb').write(bytes(v % 256 for v in t))
open('u16.raw', 'wb').write(struct.pack('<%dH' % len(t), *[11 * v % 65536 for v in t]))
open('s16.raw', 'wb').write(struct.pack('<%dh' % len(t), *[v % 997 - 300 for v in t]))
heights = [(v % 997) / 4 - 50.25 for v in t]
open('f32.raw', 'wb').write(struct.pack('<%df' % len(t), *heights))
for name, value in (('nodata', -9999.0), ('nan', float('nan'))):
    holes = list(heights)
    for y in range(20, 25):
        for x in range(10, 16):
            holes[y * w + x] = value
    open(name + '.raw', 'wb').write(struct.pack('<%df' % len(t), *holes))
PYTHON
vrt() {  # TYPE BYTES FILE [BANDS]
  echo "<VRTDataset rasterXSize=\"64\" rasterYSize=\"48\"><SRS>EPSG:32632</SRS>"
  echo "<GeoTransform>500000, 30, 0, 4200000, 0, -30</GeoTransform>"
  for ((b = 1; b <= ${4:-1}; b++)); do
    echo "<VRTRasterBand dataType=\"$1\" band=\"$b\" subClass=\"VRTRawRasterBand\">"
    echo "<SourceFilename relativetoVRT=\"1\">$3</SourceFilename><ImageOffset>0</ImageOffset>"
    echo "<PixelOffset>$2</PixelOffset><LineOffset>$((64 * $2))</LineOffset></VRTRasterBand>"
  done
  echo "</VRTDataset>"
}
vrt Byte 1 u8.raw > u8.vrt
vrt UInt16 2 u16.raw > u16.vrt
vrt Int16 2 s16.raw > s16.vrt
vrt Float32 4 f32.raw > f32.vrt
vrt Float32 4 nodata.raw > nodata.vrt
vrt Float32 4 nan.raw > nan.vrt
vrt Byte 1 u8.raw 3 > rgb.vrt
t() { gdal_translate -q "$@"; }
t u8.vrt "$here/u8.tif"
t u16.vrt "$here/u16.tif"
t -co COMPRESS=PACKBITS u16.vrt "$here/u16-packbits.tif"
t -co COMPRESS=DEFLATE -co PREDICTOR=2 u16.vrt "$here/u16-deflate-h.tif"
t -co TILED=YES -co BLOCKXSIZE=16 -co BLOCKYSIZE=16 s16.vrt "$here/s16.tif"
t f32.vrt "$here/f32.tif"
t -co COMPRESS=DEFLATE -co PREDICTOR=3 f32.vrt "$here/f32-deflate-fp.tif"
t -co COMPRESS=LZW -co TILED=YES -co BLOCKXSIZE=32 -co BLOCKYSIZE=16 f32.vrt "$here/f32-lzw-tiled.tif"
t -co BIGTIFF=YES f32.vrt "$here/f32-big.tif"
t -co ENDIANNESS=BIG f32.vrt "$here/f32-be.tif"
t -co COMPRESS=ZSTD f32.vrt "$here/f32-zstd.tif"
t -co COMPRESS=LZMA f32.vrt "$here/f32-lzma.tif"
t -co COMPRESS=LERC -co MAX_Z_ERROR=0 f32.vrt "$here/f32-lerc.tif"
t f32.vrt "$here/f32-overviews.tif"
gdaladdo -q -r nearest "$here/f32-overviews.tif" 2 4
t -ot Float64 f32.vrt "$here/f64.tif"
t -a_nodata -9999 nodata.vrt "$here/f32-nodata.tif"
t nan.vrt "$here/f32-nan.tif"
t rgb.vrt "$here/rgb.tif"
t -ot Int32 s16.vrt "$here/i32.tif"
rm -f "$here"/*.aux.xml
