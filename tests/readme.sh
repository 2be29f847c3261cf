#!/usr/bin/env bash
# Runs the commands the README and docs/engines.md print, as they print them, on maps made for
# the purpose, and checks what they print where the README shows it. The maps are made with the
# programs themselves: terrains, a non-square map cut from a larger one, float, big-endian, signed
# and 8-bit maps written by quillmere-raw, with voids and no-data values put in.
#   tests/readme.sh SOURCE_DIR BUILD_DIR       (BUILD_DIR holds quillmere, quillmere-raw, terraingen)
set -euo pipefail
source_dir="$1"
build="$2"
readme="$source_dir/README.md"
work="$(mktemp -d /tmp/quillmere-readme-XXXXXX)"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
cd "$work"
export PATH="$build:$PATH"
mkdir -p build && ln -s "$build" build/release

# Writes count copies of the bytes given as printf escapes into file at byte offset: voids and
# no-data values put into maps the programs made.
poke() {  # FILE OFFSET COUNT ESCAPES
  for ((i = 0; i < $3; i++)); do printf "$4"; done | dd of="$1" bs=1 seek="$2" conv=notrunc status=none
}

# The maps the README's commands name.
terraingen 1025 terrain.raw
quillmere terrain.raw >/dev/null
quillmere-raw --big-endian -o unity_mac.raw terrain.png >/dev/null
terraingen 2017 wide.raw
head -c $((2 * 2017 * 1009)) wide.raw > landscape.raw
quillmere-raw --float --range -200:1800 -o gaea.r32 terrain.png >/dev/null
cp gaea.r32 tile_3_4.r32
terraingen 2049 m2049.raw
quillmere m2049.raw >/dev/null
quillmere-raw --big-endian -o mystery.raw m2049.png >/dev/null
# An SRTM-like tile: big-endian signed metres, and a run of voids (-32768).
terraingen 1201 s1201.raw
quillmere s1201.raw >/dev/null
quillmere-raw --signed --big-endian --range -40:900 -o N57E011.hgt s1201.png >/dev/null
poke N57E011.hgt $((2 * (600 * 1201 + 300))) 400 '\x80\x00'
# Its neighbours, for the mosaic: the same samples, so their shared edges differ, with a warning.
for name in N57E012 N58E011 N58E012; do cp N57E011.hgt $name.hgt; done
# An ESRI float grid, 403 x 344, with -9999 (little-endian 00 3c 1c c6) as its no-data value.
quillmere --fast --resize 403x344 -o dem.png m2049.raw >/dev/null
quillmere-raw --float --range -6:163 --size 403x344 -o dem.flt dem.png >/dev/null
poke dem.flt $((4 * (100 * 403 + 50))) 60 '\x00\x3c\x1c\xc6'
# An SRTM tile as a GeoTIFF of floats with a no-data value, written by quillmere-raw and given
# a minimal TIFF structure by Python (one strip, no compression).
quillmere-raw --float --range -40:900 -o tile.r32 s1201.png >/dev/null
python3 - <<'PYTHON'
import struct
w = h = 3601
data = open('tile.r32', 'rb').read(4 * 1201 * 1201)
# A 3601 tile from the 1201 one, each sample repeated three times across and down, to keep the
# file as the README names it without a large map of its own.
rows = [b''.join(data[4 * (y * 1201 + x):4 * (y * 1201 + x) + 4] * 3 for x in range(1201))[:4 * w]
        for y in range(1201)]
pixels = b''.join(rows[y // 3] for y in range(h))
nodata = b'-9999\0'
entries = [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 1, 32), (259, 3, 1, 1), (262, 3, 1, 1),
           (273, 4, 1, 0), (277, 3, 1, 1), (278, 4, 1, h), (279, 4, 1, len(pixels)),
           (339, 3, 1, 3), (42113, 2, len(nodata), 0)]
ifd_at = 8
ifd_size = 2 + 12 * len(entries) + 4
extra_at = ifd_at + ifd_size
data_at = extra_at + len(nodata)
out = bytearray(b'II*\0' + struct.pack('<I', ifd_at))
out += struct.pack('<H', len(entries))
for tag, kind, count, value in entries:
    if tag == 273:
        value = data_at
    if tag == 42113:
        out += struct.pack('<HHII', tag, kind, count, extra_at)
    elif kind == 3:
        out += struct.pack('<HHIHH', tag, kind, count, value, 0)
    else:
        out += struct.pack('<HHII', tag, kind, count, value)
out += struct.pack('<I', 0) + nodata + pixels
open('N57E011.tif', 'wb').write(out)
PYTHON
rm -f tile.r32
# The same grid as an ESRI ASCII grid.
python3 - <<'PYTHON'
import struct
w, h = 403, 344
heights = struct.unpack('<%df' % (w * h), open('dem.flt', 'rb').read())
with open('dem.asc', 'w') as out:
    out.write('ncols 403\nnrows 344\nxllcorner 500000\nyllcorner 4200000\ncellsize 30\n'
              'NODATA_value -9999\n')
    for y in range(h):
        out.write(' '.join('%.9g' % v for v in heights[y * w:(y + 1) * w]) + '\n')
PYTHON
quillmere-raw --8-bit -o old.r8 terrain.png >/dev/null
rm -f terrain.png m2049.png s1201.png dem.png

# The maps docs/engines.md names, in a folder of their own.
mkdir engines
(
  cd engines
  terraingen 4096 wm.r16
  terraingen 4097 g.raw
  quillmere --fast g.raw >/dev/null
  quillmere-raw --float --range -200:1800 -o gaea.r32 g.png >/dev/null
  terraingen 3601 s.raw
  quillmere --fast s.raw >/dev/null
  quillmere-raw --signed --big-endian --range -300:3000 -o N46E008.hgt s.png >/dev/null
  poke N46E008.hgt $((2 * (1800 * 3601 + 900))) 1000 '\x80\x00'
  rm -f g.raw g.png s.raw s.png
)

# Every command line in a document's code blocks that runs one of the programs, in order (the
# synopsis lines, with their brackets, excepted), run in folder.
run_commands() {  # DOCUMENT FOLDER LEAST
  mapfile -t commands < <(awk '/^```/ { inside = !inside; next }
    inside && !/\[/ { sub(/^\$ /, ""); if ($1 ~ /^(build\/release\/)?quillmere(-raw)?$/) print }' "$1")
  [ ${#commands[@]} -ge "$3" ] || fail "found only ${#commands[@]} commands in $1"
  for line in "${commands[@]}"; do
    command="${line%%#*}"
    output=$(cd "$2" && eval "$command" 2>&1) || fail "'$command' failed: $output"
    echo "ok   $command"
  done
}
run_commands "$readme" . 12
run_commands "$source_dir/docs/engines.md" engines 10

# The --info report the README shows, line for line after its "...".
shown=$(awk '/^\$ quillmere --info/ { on = 1; next } on && /^```/ { exit } on && !/^\.\.\./' "$readme")
actual=$(quillmere --info mystery.raw | tail -n "$(echo "$shown" | wc -l)")
[ "$shown" = "$actual" ] || fail "the README's --info report differs from the program's:
$actual"
echo "ok   the README's --info report is the program's"

# The numbers docs/engines.md shows for a georeferenced map are the program's.
shown=$(awk '/^Spacing: / { on = 1 } on && /^```/ { exit } on' "$source_dir/docs/engines.md")
actual=$(cd engines && quillmere --signed --big-endian --range -300:3000 --resize 2017x2017 \
  -o unreal_srtm.png N46E008.hgt | grep -E '^(Spacing|Unreal|Unity): ')
[ "$shown" = "$actual" ] || fail "the engine numbers docs/engines.md shows differ from the program's:
$actual"
echo "ok   the engine numbers docs/engines.md shows are the program's"
