#!/usr/bin/env bash
# Writes the header files in this folder again with GDAL (Debian's gdal-bin), as the tests use
# them: ESRI headers (EHdr) for 16-bit signed and unsigned samples, floats with a no-data value,
# three bands and 32-bit integers; ENVI headers for 16-bit signed samples with a no-data value and
# for 64-bit floats. Only the headers are kept; the tests write the samples themselves.
#   tests/data/gdal/make.sh
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c $((64 * 48 * 2)) /dev/zero > src.raw
head -c $((64 * 48 * 4)) /dev/zero > srcf.raw
vrt() {  # TYPE BYTES FILE
  cat <<VRT
<VRTDataset rasterXSize="64" rasterYSize="48">
  <VRTRasterBand dataType="$1" band="1" subClass="VRTRawRasterBand">
    <SourceFilename relativetoVRT="1">$3</SourceFilename>
    <ImageOffset>0</ImageOffset><PixelOffset>$2</PixelOffset><LineOffset>$((64 * $2))</LineOffset>
  </VRTRasterBand>
</VRTDataset>
VRT
}
vrt Int16 2 src.raw > src.vrt
vrt Float32 4 srcf.raw > srcf.vrt
gdal_translate -q -of EHdr -ot Int16 -a_nodata -9999 src.vrt s16.bil
gdal_translate -q -of EHdr -ot UInt16 src.vrt u16.bil
gdal_translate -q -of EHdr -ot Float32 -a_nodata -9999 srcf.vrt f32.flt
gdal_translate -q -of ENVI -ot Int16 -a_nodata -32767 src.vrt e16.img
gdal_translate -q -of EHdr -ot Int16 -b 1 -b 1 -b 1 src.vrt multi.bil
gdal_translate -q -of EHdr -ot Int32 src.vrt i32.bil
gdal_translate -q -of ENVI -ot Float64 srcf.vrt f64.img
for name in s16 u16 f32 e16 multi i32 f64; do cp "$name.hdr" "$here/$name.hdr"; done
