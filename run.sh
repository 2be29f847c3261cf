#!/usr/bin/env bash
# Builds the converters and runs the first:  ./run.sh [heightmap.raw [I]]
# With no arguments it converts a generated 1025 x 1025 sample map in build/sample/.
# The build is configured once; later calls build only what changed (CMake configures again by
# itself when a CMakeLists.txt changes).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$root/build/release"

"$root/scripts/setup.sh" build
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMERE_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 >/dev/null

if [ $# -eq 0 ]; then
  sample="$root/build/sample"
  mkdir -p "$sample"
  [ -f "$sample/terrain.raw" ] || "$build/terraingen" 1025 "$sample/terrain.raw"
  cd "$sample"
  set -- terrain.raw
fi
exec "$build/quillmere" "$@"
