#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for half the time:  fuzz/run.sh [SECONDS]
# (default 60 in all).
#   fuzz_convert: any bytes as a raw heightmap, through quillmere and, for complete squares,
#                 back through quillmere-raw.
#   fuzz_raw:     any bytes as a PNG, decoded from memory by quillmere-raw's decoder.
# The corpora grow in build/fuzz/corpus-*; a crash leaves its input in build/fuzz/ as crash-*.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"
seconds="${1:-60}"
half=$(( (seconds + 1) / 2 ))

# zlib and libpng are built from Debian's sources with the same instrumentation, so that coverage
# sees inside the decoder, and linked statically in place of the system's.
# Where Debian's sources cannot be fetched, the system's libraries stand in, and it says so.
deps="$root/build/fuzz-deps/prefix"
prefix=()
if "$root/scripts/fuzz-deps.sh" "$deps"; then
  prefix=(-DCMAKE_PREFIX_PATH="$deps")
else
  echo "######## zlib and libpng are the system's, not instrumented: their sources could not be fetched ########"
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUILLMERE_FUZZ=ON -DQUILLMERE_TESTS=OFF "${prefix[@]}" >/dev/null
cmake --build "$build" -j2 --target fuzz_convert fuzz_raw quillmere
mkdir -p "$build/corpus-convert" "$build/corpus-raw" "$build/seeds-raw"
# The PNG seeds are the raw seeds converted, so the fuzzer starts from valid streams.
for seed in "$root"/fuzz/seeds/*; do
  cp "$seed" "$build/seeds-raw/$(basename "$seed").raw"
  (cd "$build/seeds-raw" && "$build/quillmere" "$(basename "$seed").raw" >/dev/null 2>&1) || true
  # The same heights as signed samples: a PNG that carries a height record.
  (cd "$build/seeds-raw" && "$build/quillmere" --signed -o "$(basename "$seed")-record.png" \
     "$(basename "$seed").raw" >/dev/null 2>&1) || true
  rm -f "$build/seeds-raw/$(basename "$seed").raw"
done
# fuzz_raw's first byte chooses the layout: each PNG seed goes in as the classic layout and as
# big-endian floats of the image's own size.
for png in "$build"/seeds-raw/*.png; do
  [ -f "$png" ] || continue
  { printf '\000'; cat "$png"; } > "${png%.png}.classic"
  { printf '\017'; cat "$png"; } > "${png%.png}.floats"
  rm -f "$png"
done
# A record's text alone, for the record's parser.
printf 'kind=float32 order=little-endian low=-6 high=163 tile=1,0 tiles=2x2 map=9x9 set=0123abcd' \
  > "$build/seeds-raw/record.text"
# fuzz_convert's ESRI ASCII grid and TIFF mode (first byte 120, then 128 for a whole file) from
# the files the tests read.
mkdir -p "$build/seeds-convert"
for grid in "$root"/tests/data/asc/*.asc "$root"/tests/data/tiff/*.tif; do
  { printf '\170\200\000'; cat "$grid"; } > "$build/seeds-convert/$(basename "$grid")"
done
cd "$build"
# Inputs up to 4 KiB reach every rule (sides up to 45, short and odd tails) and keep runs fast.
# No single allocation may pass 64 MiB and the whole process 1 GiB, whatever a PNG declares.
# The programs' console lines and libpng's warnings go to /dev/null; the fuzzer's own report
# still reaches standard error.
common=(-max_len=4096 -len_control=0 -timeout=10 -print_final_stats=1 -malloc_limit_mb=64
        -rss_limit_mb=1024 -close_fd_mask=3)
echo "== fuzz_convert for $half s"
./fuzz/fuzz_convert -max_total_time="$half" "${common[@]}" corpus-convert "$root/fuzz/seeds" \
  seeds-convert
echo "== fuzz_raw for $half s"
./fuzz/fuzz_raw -max_total_time="$half" "${common[@]}" corpus-raw seeds-raw
