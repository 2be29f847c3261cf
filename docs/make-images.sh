#!/usr/bin/env bash
# Makes the README's orientation pictures: a 160 x 160 ramp with a raised letter F, converted as
# it is and with I.   docs/make-images.sh   (after ./run.sh has built the program)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/release"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/terraingen" --ramp 160 "$work/sample.raw"
cp "$work/sample.raw" "$work/sample-inverted.raw"
(cd "$work" && "$build/quillmere" sample.raw >/dev/null && "$build/quillmere" sample-inverted.raw I >/dev/null)
mkdir -p "$root/docs/images"
cp "$work/sample.png" "$work/sample-inverted.png" "$root/docs/images/"
