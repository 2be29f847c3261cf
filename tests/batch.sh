#!/usr/bin/env bash
# Runs the batch recipes of docs/batches.md on a folder of good and bad maps and checks that every failure
# is attributed to its map: GNU parallel with --tag and --joblog, and a plain shell loop with one
# log per map. Each recipe ends with the list of the maps that failed, which must be exactly the
# bad ones.
#   tests/batch.sh BUILD_DIR       (the folder that holds quillmere and terraingen)
# With BATCH_SHOW=1 it prints what each recipe printed, for docs/batches.md.
set -euo pipefail
build="$1"
export PATH="$build:$PATH"
work="$(mktemp -d /tmp/quillmere-batch-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }

mkdir tiles
for name in north south east; do "$build/terraingen" 65 "tiles/$name.raw" >/dev/null; done
: > tiles/empty.raw                 # no sample: libpng's "Invalid IHDR data"
"$build/terraingen" 65 tiles/west.raw >/dev/null
mkdir tiles/west.png                # the output path is a folder: "Error opening file"
expected_failed=$'tiles/empty.raw\ntiles/west.raw'

show() { [ "${BATCH_SHOW:-0}" = 1 ] && { echo "\$ $1"; cat; echo; } || cat >/dev/null; }

if command -v parallel >/dev/null; then
  # --- GNU parallel, as in docs/batches.md ---
  recipe=$(cat <<'RECIPE'
parallel --will-cite --tag --joblog convert.jobs quillmere {} ::: tiles/*.raw > convert.log 2>&1
awk -F'\t' 'NR > 1 && $7 != 0 { sub(/^quillmere /, "", $9); print "failed: " $9 }' convert.jobs
RECIPE
)
  set +e
  listed=$(bash -c "$recipe")
  set -e
  show "$recipe" <<<"$listed"
  show "grep -e Error -e Invalid -e warn -e zero convert.log" < <(grep -e Error -e Invalid -e warn -e zero convert.log)
  [ "$listed" = "$(sed 's/^/failed: /' <<<"$expected_failed")" ] || fail "parallel listed: $listed"
  # Every line of a failed map's log is tagged with that map.
  grep -qx $'tiles/empty.raw\tInvalid IHDR data' convert.log || fail "no tagged libpng failure"
  grep -qx $'tiles/west.raw\tError opening file: tiles/west.png' convert.log ||
    fail "no tagged opening failure"
  [ -f tiles/north.png ] && [ -f tiles/south.png ] && [ -f tiles/east.png ] || fail "a good map was not converted"
  echo "ok   GNU parallel --tag --joblog: failures attributed, failed maps listed"
  rm -f tiles/north.png tiles/south.png tiles/east.png tiles/empty.png
else
  echo "SKIPPED: GNU parallel is not installed; its recipe was not checked"
fi

# --- A plain shell loop, as in docs/batches.md ---
recipe=$(cat <<'RECIPE'
mkdir -p logs && : > failed.txt
for map in tiles/*.raw; do
  name=$(basename "$map" .raw)
  quillmere "$map" > "logs/$name.log" 2>&1 || echo "$map" >> failed.txt
done
echo "failed:"; cat failed.txt
RECIPE
)
listed=$(bash -c "$recipe")
show "$recipe" <<<"$listed"
show "tail -n 1 logs/empty.log logs/west.log" < <(tail -n 1 logs/empty.log logs/west.log)
[ "$listed" = "failed:"$'\n'"$expected_failed" ] || fail "the loop listed: $listed"
[ "$(tail -n 1 logs/empty.log)" = "Invalid IHDR data" ] || fail "logs/empty.log: $(cat logs/empty.log)"
[ "$(tail -n 1 logs/west.log)" = "Error opening file: tiles/west.png" ] || fail "logs/west.log"
[ "$(tail -n 1 logs/north.log)" = "Heightmap size: 65 x 65" ] || fail "logs/north.log"
echo "ok   shell loop: one log per map, failed maps listed"
