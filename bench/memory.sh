#!/usr/bin/env bash
# Measures the peak resident set (as /usr/bin/time -v reports it) and the time of conversions of
# square float maps of terrain (metres) read where they lie in the file, against BASE, the last
# version that read them whole, built beside this one from the same sources' history:
#   sides 4097, 16385 and 32769 (a 4 GiB file, which BASE refuses);
#   without and with --fast; the whole map, and split into 16 x 16 tiles.
# Prints a table with the targets: a peak of at most 64 MiB plus --fast's reserved buffers (its
# workers' compressors and pieces: a few MiB, stated below), the same at 16385 and 32769 within a
# few MiB, and at 4097 and 16385 a time of at most 1.05 x BASE's (best of ROUNDS runs each, the
# two programs taking turns).
#   bench/memory.sh [ROUNDS] [BASE]        defaults 3 and 70dd6ca
# The runs without --fast at 16385 and 32769 take minutes each (the library's compression):
# SIDES="4097 16385" leaves out the largest, and MODES="fast,fast tiles" the slow modes.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
rounds="${1:-3}"
base_rev="${2:-70dd6ca}"
sides="${SIDES:-4097 16385 32769}"
IFS=, read -r -a modes <<< "${MODES:-whole,fast,tiles,fast tiles}"
bench_build quillmere terraingen
exe="$build/quillmere"

# BASE, in a worktree of its own, built as this one is.
base_src="$root/build/bench-base-src"
base_build="$root/build/bench-base"
if [ ! -x "$base_build/quillmere" ] || [ "$(cat "$base_build/rev" 2>/dev/null)" != "$base_rev" ]; then
  git -C "$root" worktree remove --force "$base_src" 2>/dev/null || rm -rf "$base_src"
  git -C "$root" worktree add --detach "$base_src" "$base_rev" >/dev/null 2>&1
  cmake -S "$base_src" -B "$base_build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF >/dev/null
  cmake --build "$base_build" -j2 --target quillmere >/dev/null
  echo "$base_rev" > "$base_build/rev"
fi
base="$base_build/quillmere"

for side in $sides; do
  [ -f "$side.r32" ] && continue
  if [ "$side" -le 16385 ]; then
    [ -f "$side.raw" ] || "$build/terraingen" "$side" "$side.raw"
  else
    [ -f "$side.raw" ] || "$build/terraingen" --upsample 16385.raw 16385 "$side" "$side.raw"
  fi
  "$build/terraingen" --float "$side.raw" "$side.r32"
done

# Runs one conversion; prints seconds and peak KiB, or "refused".
run() {
  local program="$1"; shift
  rm -rf out; mkdir out
  if /usr/bin/time -f "%e %M" -o time.txt "$program" "$@" >out/log.txt 2>&1; then
    cat time.txt
  else
    echo refused
  fi
}

echo "| map | mode | s | base s | ratio | peak MiB | base peak MiB |"
echo "|---|---|---|---|---|---|---|"
for side in $sides; do
  for mode in "${modes[@]}"; do
    options=(--float)
    case "$mode" in *fast*) options+=(--fast) ;; esac
    case "$mode" in *tiles*) options+=(--tiles 16x16) ;; esac
    best=""; base_best=""; peak=0; base_peak=0
    for ((i = 0; i < rounds; i++)); do
      read -r s k < <(run "$exe" "${options[@]}" -o out/map.png "$side.r32")
      if [ -z "$best" ] || [ "$(echo "$s < $best" | bc)" = 1 ]; then best=$s; fi
      [ "$k" -gt "$peak" ] && peak=$k
      read -r bs bk < <(run "$base" "${options[@]}" -o out/map.png "$side.r32")
      if [ "$bs" = refused ]; then
        base_best=refused
      else
        if [ -z "$base_best" ] || [ "$(echo "$bs < $base_best" | bc)" = 1 ]; then base_best=$bs; fi
        [ "$bk" -gt "$base_peak" ] && base_peak=$bk
      fi
      # The runs without --fast at the larger sides take minutes: one each.
      [ "$side" -gt 4097 ] && [ "${mode#fast}" = "$mode" ] && break
    done
    awk -v m="$side float" -v mode="$mode" -v s="$best" -v b="$base_best" -v k="$peak" \
      -v bk="$base_peak" 'BEGIN {
      ratio = b == "refused" ? "-" : sprintf("%.3f", s / b)
      printf "| %s | %s | %.2f | %s | %s | %.1f | %s |\n", m, mode, s, b, ratio, k / 1024,
        b == "refused" ? "refused" : sprintf("%.1f", bk / 1024) }'
  done
done
rm -rf out time.txt
echo
echo "--fast reserves, besides the above: for each of $(nproc) workers a compressor of 324 KiB and"
echo "288 KiB of filtered rows, $(( $(nproc) + 1 )) output slots and $(( $(nproc) + 4 )) ring pieces of 256 KiB."
