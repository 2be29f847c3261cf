#!/usr/bin/env bash
# Measures both programs against libpng's own encoding and decoding time and prints tables.
#   bench/run.sh [ROUNDS] [SIDE...]        defaults: 5 rounds; sides 1025 2049 4097 8193
# Each round runs, for each side, the real executable as a whole process and then the floor
# (bench_floor: the same libpng calls on the map in memory, output discarded), then quillmere-raw
# on that PNG and libpng's own decode of it from memory. The ratio column is the median of the
# per-round ratios, so drift of the machine between rounds cancels out.
set -euo pipefail
export LC_ALL=C  # a dot in every decimal number
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench-release"
data="$root/build/bench"
rounds="${1:-5}"
shift || true
sides=("$@")
[ ${#sides[@]} -gt 0 ] || sides=(1025 2049 4097 8193)

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target quillmere quillmere-raw terraingen bench_floor >/dev/null
exe="$build/quillmere"
rawexe="$build/quillmere-raw"
floor="$build/bench/bench_floor"

mkdir -p "$data"
for side in "${sides[@]}" 257 2; do
  [ -f "$data/$side.raw" ] || "$build/terraingen" "$side" "$data/$side.raw"
done

now() { local t=$EPOCHREALTIME; echo "${t/./}000"; }  # nanoseconds, without starting a process
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Whole-process wall time in seconds of: command...
run_process() {
  local start=$EPOCHREALTIME end
  "$@" >/dev/null 2>&1
  end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

# libpng's encoding time in seconds for one map.
run_floor() {
  "$floor" --benchmark_format=csv --benchmark_min_time=0.5 --benchmark_filter='^(Decode)?Floor' "$1" 2>/dev/null |
    awk -F, '/^"(Decode)?Floor/ { printf "%.6f\n", $3 / 1000 }'
}

cd "$data"
for side in "${sides[@]}"; do
  : > "times-$side"; : > "ratios-$side"; : > "back-times-$side"; : > "back-ratios-$side"
done
"$exe" "${sides[0]}.raw" >/dev/null  # warm the page cache and the loader
for ((round = 1; round <= rounds; round++)); do
  for side in "${sides[@]}"; do
    whole=$(run_process "$exe" "$side.raw")
    base=$(run_floor "$side.raw")
    echo "$whole" >> "times-$side"
    awk -v w="$whole" -v f="$base" 'BEGIN { printf "%.6f\n", w / f }' >> "ratios-$side"
    printf 'round %d/%d  %5d: process %.3f s, floor %.3f s\n' "$round" "$rounds" "$side" "$whole" "$base" >&2
    # The way back, from the PNG just written, to a raw of another name. The previous round's raw
    # is removed first, outside the timed run: replacing a file of that size costs the system
    # time to free it, which is not the conversion's.
    cp "$side.png" "back-$side.png"
    rm -f "back-$side.raw"
    whole=$(run_process "$rawexe" "back-$side.png")
    base=$(run_floor "back-$side.png")
    echo "$whole" >> "back-times-$side"
    awk -v w="$whole" -v f="$base" 'BEGIN { printf "%.6f\n", w / f }' >> "back-ratios-$side"
    printf 'round %d/%d  %5d: quillmere-raw %.3f s, decode floor %.3f s\n' "$round" "$rounds" "$side" "$whole" "$base" >&2
    cmp -s "back-$side.raw" "$side.raw" || { echo "quillmere-raw did not give $side.raw back" >&2; exit 1; }
  done
done

# Peak RSS (KiB) of one more run per side, outside the timed ones.
for side in "${sides[@]}"; do
  /usr/bin/time -f %M -o "rss-$side" "$exe" "$side.raw" >/dev/null 2>&1
  /usr/bin/time -f %M -o "back-rss-$side" "$rawexe" "back-$side.png" >/dev/null 2>&1
done

# Other converters, when they are installed, on the same data with settings that keep the samples.
others() {  # SIDE -> lines "name seconds"
  local side=$1 start end
  if [ -x /usr/bin/convert-im6.q16 ] || [ -x /usr/bin/magick ]; then
    start=$(now)
    "$( [ -x /usr/bin/magick ] && echo /usr/bin/magick || echo /usr/bin/convert-im6.q16 )" -size "${side}x${side}" -depth 16 -endian LSB "gray:$side.raw" \
      -define png:bit-depth=16 -define png:color-type=0 "PNG:im-$side.png"
    end=$(now); echo "ImageMagick $(( (end - start) / 1000000 ))"
  fi
  if command -v rawtopgm >/dev/null && command -v pnmtopng >/dev/null; then
    start=$(now)
    rawtopgm -bpp 2 -littleendian -maxval 65535 "$side" "$side" "$side.raw" 2>/dev/null |
      pnmtopng >"netpbm-$side.png" 2>/dev/null
    end=$(now); echo "netpbm $(( (end - start) / 1000000 ))"
  fi
  if command -v vips >/dev/null; then
    start=$(now)
    vips rawload "$side.raw" "vips-$side.png" "$side" "$side" 1 --format ushort --interpretation grey16
    end=$(now); echo "libvips $(( (end - start) / 1000000 ))"
  fi
  if command -v gdal_translate >/dev/null; then
    printf '<VRTDataset rasterXSize="%d" rasterYSize="%d"><VRTRasterBand dataType="UInt16" band="1" subClass="VRTRawRasterBand"><SourceFilename relativetoVRT="1">%d.raw</SourceFilename><ByteOrder>LSB</ByteOrder></VRTRasterBand></VRTDataset>\n' \
      "$side" "$side" "$side" > "$side.vrt"
    start=$(now)
    gdal_translate -q -of PNG "$side.vrt" "gdal-$side.png"
    end=$(now); echo "GDAL $(( (end - start) / 1000000 ))"
  fi
  if python3 -c 'import PIL' 2>/dev/null; then
    start=$(now)
    python3 -c "from PIL import Image; import sys; s=$side; Image.frombytes('I;16', (s, s), open('$side.raw','rb').read()).save('pillow-$side.png')"
    end=$(now); echo "Pillow $(( (end - start) / 1000000 ))"
  fi
}

echo
echo "Quillmere $(git -C "$root" describe --always --dirty 2>/dev/null || echo) on $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), libpng $(dpkg-query -W -f='${Version}\n' 'libpng16-16*' 2>/dev/null | head -1), $rounds rounds"
echo
printf '| %-11s | %9s | %7s | %15s | %9s | %13s | %10s |\n' side "median s" "MB/s" "process/floor" "peak RSS" "RSS - input" "PNG/raw"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------------- ----------- --------- ----------------- ----------- --------------- ------------
for side in "${sides[@]}"; do
  bytes=$(stat -c %s "$side.raw")
  t=$(median < "times-$side")
  ratio=$(median < "ratios-$side")
  rss=$(cat "rss-$side")
  png=$(stat -c %s "$side.png")
  awk -v s="$side" -v t="$t" -v b="$bytes" -v r="$ratio" -v rss="$rss" -v p="$png" 'BEGIN {
    printf "| %5d x %-5d | %9.3f | %7.1f | %15.3f | %6.1f MiB | %9.2f MiB | %9.1f %% |\n",
      s, s, t, b / t / 1e6, r, rss / 1024, (rss * 1024 - b) / 1048576, p / b * 100 }'
done

echo
echo "quillmere-raw, the way back (the floor is libpng decoding the PNG from memory):"
echo
printf '| %-11s | %9s | %7s | %15s | %9s | %13s |\n' side "median s" "MB/s" "process/floor" "peak RSS" "RSS - output"
printf '|%s|%s|%s|%s|%s|%s|\n' ------------- ----------- --------- ----------------- ----------- ---------------
for side in "${sides[@]}"; do
  bytes=$(stat -c %s "$side.raw")
  t=$(median < "back-times-$side")
  ratio=$(median < "back-ratios-$side")
  rss=$(cat "back-rss-$side")
  awk -v s="$side" -v t="$t" -v b="$bytes" -v r="$ratio" -v rss="$rss" 'BEGIN {
    printf "| %5d x %-5d | %9.3f | %7.1f | %15.3f | %6.1f MiB | %9.2f MiB |\n",
      s, s, t, b / t / 1e6, r, rss / 1024, (rss * 1024 - b) / 1048576 }'
done

echo
tiles=200
start=$(now); for ((i = 0; i < tiles; i++)); do "$exe" 257.raw >/dev/null; done; end=$(now)
awk -v n="$tiles" -v a="$start" -v b="$end" 'BEGIN { printf "Small tiles: %.0f tiles of 257 x 257 a second (one process each)\n", n / ((b - a) / 1e9) }'

: > startup-ratios
for ((round = 1; round <= 5; round++)); do
  start=$(now); for ((i = 0; i < 100; i++)); do /bin/true; done; mid=$(now)
  for ((i = 0; i < 100; i++)); do "$exe" 2.raw >/dev/null; done; end=$(now)
  awk -v a="$start" -v m="$mid" -v b="$end" 'BEGIN { printf "%.4f %.3f %.3f\n", (b - m) / (m - a), (m - a) / 1e8, (b - m) / 1e8 }' >> startup-ratios
done
awk '{ print $1 }' startup-ratios | median | awk -v t="$(awk '{print $2}' startup-ratios | median)" -v q="$(awk '{print $3}' startup-ratios | median)" \
  '{ printf "Start-up: a 2 x 2 map takes %.2f ms, /bin/true %.2f ms: ratio %.2f (median of 5 rounds of 100)\n", q, t, $1 }'

found=0
for side in "${sides[@]}"; do
  while read -r name ms; do
    [ $found -eq 1 ] || { echo; echo "Other converters (one run each, wall time, ratio to Quillmere's median):"; found=1; }
    awk -v n="$name" -v s="$side" -v ms="$ms" -v q="$(median < "times-$side")" \
      'BEGIN { printf "  %-12s %5d x %-5d %8.3f s  %5.2f x\n", n, s, s, ms / 1000, ms / 1000 / q }'
  done < <(others "$side")
done
[ $found -eq 1 ] || echo "Other converters: none of ImageMagick, netpbm, libvips, GDAL or Pillow is installed."
