#!/usr/bin/env bash
# Runs the commands the README prints, as it prints them, on maps made for the purpose, and
# checks what they print where the README shows it. The maps are made with the programs
# themselves: a 1025 terrain, a non-square map cut from a larger one, float and big-endian maps
# written by quillmere-raw.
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

# The maps the commands name.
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
rm -f terrain.png m2049.png

# Every command line in the README's code blocks that runs one of the programs, in order (the
# synopsis lines, with their brackets, excepted).
mapfile -t commands < <(awk '/^```/ { inside = !inside; next }
  inside && !/\[/ { sub(/^\$ /, ""); if ($1 ~ /^(build\/release\/)?quillmere(-raw)?$/) print }' "$readme")
[ ${#commands[@]} -ge 8 ] || fail "found only ${#commands[@]} commands in the README"
for line in "${commands[@]}"; do
  command="${line%%#*}"
  output=$(eval "$command" 2>&1) || fail "'$command' failed: $output"
  echo "ok   $command"
done

# The --info report the README shows, line for line after its "...".
shown=$(awk '/^\$ quillmere --info/ { on = 1; next } on && /^```/ { exit } on && !/^\.\.\./' "$readme")
actual=$(quillmere --info mystery.raw | tail -n "$(echo "$shown" | wc -l)")
[ "$shown" = "$actual" ] || fail "the README's --info report differs from the program's:
$actual"
echo "ok   the README's --info report is the program's"
