#!/usr/bin/env bash
# Makes a raw heightmap from a real elevation model that a Debian package ships: the Jacksboro
# fault DEM (344 x 403 samples of a USGS survey) in python-matplotlib-data, its central 344 x 344
# square scaled to the full 16-bit range, then upsampled smoothly (bicubic) to SIDE x SIDE.
#   bench/real-dem.sh TERRAINGEN SIDE OUTPUT
set -euo pipefail
terraingen="$1"
side="$2"
output="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download python-matplotlib-data >/dev/null 2>&1)
dpkg-deb -x "$work"/python-matplotlib-data_*.deb "$work/data"
npz=$(find "$work/data" -name jacksboro_fault_dem.npz | head -1)
python3 - "$npz" "$work/dem.raw" <<'PYTHON'
import ast, struct, sys, zipfile
data = zipfile.ZipFile(sys.argv[1]).read('elevation.npy')
header_length = struct.unpack('<H', data[8:10])[0]
header = ast.literal_eval(data[10:10 + header_length].decode())
assert header['descr'] == '<i2' and not header['fortran_order']
rows, columns = header['shape']
values = struct.unpack('<%dh' % (rows * columns), data[10 + header_length:])
side = min(rows, columns)
top, left = (rows - side) // 2, (columns - side) // 2
square = [values[(top + y) * columns + left + x] for y in range(side) for x in range(side)]
low, high = min(square), max(square)
scaled = [round((v - low) * 65535 / (high - low)) for v in square]
open(sys.argv[2], 'wb').write(struct.pack('<%dH' % len(scaled), *scaled))
PYTHON
source_side=$(python3 -c "import math,os; print(math.isqrt(os.path.getsize('$work/dem.raw') // 2))")
"$terraingen" --upsample "$work/dem.raw" "$source_side" "$side" "$output"
