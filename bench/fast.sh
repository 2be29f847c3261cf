#!/usr/bin/env bash
# Measures quillmere --fast side by side with the default mode, libvips and ImageMagick, and
# prints a table of times, sizes and memory.
#   bench/fast.sh [ROUNDS]          default: 3 rounds
# Data sets: synthetic terrain at 4097 and 8193, a real elevation model upsampled smoothly to
# 4097 (bench/real-dem.sh), and a tiled map (a 1025 tile repeated up to 4097). Each round runs
# every tool once on every data set, in turn, as whole processes; the table gives medians.
# Then the encoding phase of --fast alone, with 1 and 2 threads, at 8193 (bench_floor), and where
# the time of one --fast run goes (bench_breakdown).
set -euo pipefail
export LC_ALL=C
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench-release"
data="$root/build/bench"
rounds="${1:-3}"

"$root/scripts/setup.sh" bench
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF -DQUILLMERE_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target quillmere terraingen bench_floor bench_breakdown >/dev/null
exe="$build/quillmere"
mkdir -p "$data"
cd "$data"
[ -f 4097.raw ] || "$build/terraingen" 4097 4097.raw
[ -f 8193.raw ] || "$build/terraingen" 8193 8193.raw
[ -f dem-4097.raw ] || "$root/bench/real-dem.sh" "$build/terraingen" 4097 dem-4097.raw
if [ ! -f tiled-4097.raw ]; then
  "$build/terraingen" 1025 tile-1025.raw 5
  "$build/terraingen" --tile tile-1025.raw 1025 4097 tiled-4097.raw
fi
sets=(4097 8193 dem-4097 tiled-4097)
side_of() { case "$1" in *8193*) echo 8193 ;; *) echo 4097 ;; esac; }

magick=
for c in /usr/bin/convert-im6.q16 /usr/bin/magick /usr/bin/convert; do
  [ -x "$c" ] && "$c" -version 2>/dev/null | grep -q ImageMagick && { magick=$c; break; }
done
command -v vips >/dev/null || { echo "bench/fast.sh: vips is not installed" >&2; exit 1; }
[ -n "$magick" ] || { echo "bench/fast.sh: ImageMagick is not installed" >&2; exit 1; }

# A general tool writes OUT from the raw map IN of side S, keeping every sample.
tool() {  # NAME IN S OUT
  case "$1" in
    libvips) vips rawload "$2" "$4" "$3" "$3" 1 --format ushort --interpretation grey16 ;;
    # The fastest lossless settings that still compress: zlib level 1, no filter.
    ImageMagick) "$magick" -size "${3}x${3}" -depth 16 -endian LSB "gray:$2" \
      -define png:bit-depth=16 -define png:color-type=0 -quality 10 "PNG:$4" ;;
  esac
}
tools=(default fast libvips ImageMagick)

for set in "${sets[@]}"; do for t in "${tools[@]}"; do : > "fast-times-$set-$t"; done; done
for ((round = 1; round <= rounds; round++)); do
  for set in "${sets[@]}"; do
    for t in "${tools[@]}"; do
      # The copies for quillmere are made outside the timed part.
      [ "$t" = default ] && cp "$set.raw" "q-$set.raw"
      [ "$t" = fast ] && cp "$set.raw" "f-$set.raw"
      start=$EPOCHREALTIME
      case "$t" in
        default) "$exe" "q-$set.raw" >/dev/null ;;
        fast) "$exe" --fast "f-$set.raw" >/dev/null ;;
        *) tool "$t" "$set.raw" "$(side_of "$set")" "$t-$set.png" >/dev/null 2>&1 ;;
      esac
      end=$EPOCHREALTIME
      awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> "fast-times-$set-$t"
      printf 'round %d/%d  %-11s %-12s %8.3f s\n' "$round" "$rounds" "$set" "$t" "$(tail -1 "fast-times-$set-$t")" >&2
    done
    mv "q-$set.png" "default-$set.png"; mv "f-$set.png" "fast-$set.png"; rm -f "q-$set.raw" "f-$set.raw"
  done
done

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo
echo "quillmere --fast against the default mode, libvips $(vips --version | awk '{print $1}' | sed 's/vips-//') and ImageMagick $("$magick" -version | awk 'NR==1{print $3}'), $rounds rounds, $(nproc) cores"
echo
printf '| %-10s | %-11s | %9s | %8s | %8s | %10s | %8s |\n' "data" "tool" "median s" "/default" "/libvips" "PNG MB" "/default"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' ------------ ------------- ----------- ---------- ---------- ------------ ----------
for set in "${sets[@]}"; do
  vtime=$(median < "fast-times-$set-libvips")
  dtime=$(median < "fast-times-$set-default")
  dsize=$(stat -c %s "default-$set.png")
  for t in "${tools[@]}"; do
    tm=$(median < "fast-times-$set-$t")
    size=$(stat -c %s "$t-$set.png")
    awk -v d="$set" -v t="$t" -v tm="$tm" -v dt="$dtime" -v v="$vtime" -v s="$size" -v ds="$dsize" 'BEGIN {
      printf "| %-10s | %-11s | %9.3f | %8.3f | %8.3f | %10.2f | %8.3f |\n", d, t, tm, tm / dt, tm / v, s / 1e6, s / ds }'
  done
done

echo
for set in "${sets[@]}"; do
  vsize=$(stat -c %s "libvips-$set.png")
  fsize=$(stat -c %s "fast-$set.png")
  cp "$set.raw" "r-$set.raw"
  /usr/bin/time -f %M -o "fast-rss-$set" "$exe" --fast "r-$set.raw" >/dev/null 2>&1
  rm -f "r-$set.raw" "r-$set.png"
  awk -v d="$set" -v r="$(cat "fast-rss-$set")" -v b="$(stat -c %s "$set.raw")" -v f="$fsize" -v v="$vsize" 'BEGIN {
    printf "%-10s --fast peak RSS %.1f MiB (input + %.2f MiB); size / libvips %.3f\n", d, r / 1024, (r * 1024 - b) / 1048576, f / v }'
done

# The largest map: a 512 MiB terrain at 16385, --fast against libvips only (the default mode
# takes minutes there), with --fast's peak memory.
[ -f 16385.raw ] || "$build/terraingen" 16385 16385.raw
: > big-fast; : > big-vips
for ((round = 1; round <= rounds; round++)); do
  rm -f f-16385.png
  start=$EPOCHREALTIME; "$exe" --fast -o f-16385.png 16385.raw >/dev/null; end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> big-fast
  start=$EPOCHREALTIME; tool libvips 16385.raw 16385 v-16385.png >/dev/null 2>&1; end=$EPOCHREALTIME
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }' >> big-vips
done
rm -f f-16385.png
/usr/bin/time -f %M -o big-rss "$exe" --fast -o f-16385.png 16385.raw >/dev/null 2>&1
echo
awk -v f="$(median < big-fast)" -v v="$(median < big-vips)" -v r="$(cat big-rss)" \
  -v b="$(stat -c %s 16385.raw)" -v fs="$(stat -c %s f-16385.png)" -v vs="$(stat -c %s v-16385.png)" 'BEGIN {
  printf "terrain 16385: --fast %.3f s, libvips %.3f s (%.3f x); size / libvips %.3f; peak RSS input + %.2f MiB\n",
    f, v, f / v, fs / vs, (r * 1024 - b) / 1048576 }'
rm -f f-16385.png v-16385.png

echo
echo "Encoding phase of --fast at 8193 (in process, output discarded; median of 5, 1 and 2 threads interleaved):"
# The 16385 output's write-back must not land in the timed runs.
sync
"$build/bench/bench_floor" --benchmark_filter='^Fast/8193/' --benchmark_min_time=1 --benchmark_repetitions=5 \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=csv 8193.raw 2>/dev/null |
  awk -F, '/^"Fast.*_median"/ { gsub(/"/, "", $1); sub(/\/real_time_median$/, "", $1); t[$1] = $3
                      printf "  %s threads: %.3f s\n", $1, $3 / 1000 }
    END { one = t["Fast/8193/1"]; two = t["Fast/8193/2"]
          if (two > 0) printf "  speed-up with 2 threads: %.2f x\n", one / two }'

echo
echo "Where one --fast run goes (s, best of 3; the I/O floor reads the raw and writes the PNG's bytes):"
echo
echo "| side | read | filter | compress | write | rest | whole | I/O floor | whole / floor |"
echo "|---|---|---|---|---|---|---|---|---|"
for set in 4097 8193; do "$build/bench/bench_breakdown" "$set.raw" "$exe"; done
