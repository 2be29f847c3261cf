#!/usr/bin/env bash
# Builds the converter and runs it:  ./run.sh [heightmap.raw [I]]
# With no arguments it converts a generated 1025 x 1025 sample map in build/sample/.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$root/build/release"

"$root/scripts/setup.sh" build
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target quillmere terraingen >/dev/null

if [ $# -eq 0 ]; then
  sample="$root/build/sample"
  mkdir -p "$sample"
  [ -f "$sample/terrain.raw" ] || "$build/terraingen" 1025 "$sample/terrain.raw"
  cd "$sample"
  set -- terrain.raw
fi
exec "$build/quillmere" "$@"
