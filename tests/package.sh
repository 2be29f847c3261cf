#!/usr/bin/env bash
# Installs the built programs with cmake --install and as a Debian package unpacked into a
# temporary root, checks that each gives working programs and man pages, and that lintian
# reports nothing on the package.
#   tests/package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d /tmp/quillmere-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The man pages render without a single warning.
for page in quillmere quillmere-raw; do
  warnings=$(groff -man -t -ww -z "$source_dir/docs/$page.1" 2>&1)
  [ -z "$warnings" ] || fail "groff warns on $page.1: $warnings"
done

# A converted 2 x 2 map and its way back, and both pages, from a prefix laid out as an
# installed system.
check_prefix() {  # NAME PREFIX
  local page
  for page in quillmere quillmere-raw; do
    [ -x "$2/bin/$page" ] || fail "$1: no $2/bin/$page"
    [ -f "$2/share/man/man1/$page.1.gz" ] || fail "$1: no $page.1.gz"
    # groff releases space the NAME line differently: compare it with the spaces squeezed.
    local shown
    shown=$(MANPATH="$2/share/man" MANWIDTH=80 man "$page" 2>&1 | tr -s ' ')
    grep -q "^ $page - turn a" <<<"$shown" || fail "$1: man $page does not show the page"
  done
  mkdir -p "$work/$1-run"
  printf '\x01\x00\x02\x00\x03\x00\x04\x00' > "$work/$1-run/map.raw"
  cp "$work/$1-run/map.raw" "$work/$1-run/original.raw"
  (cd "$work/$1-run" && "$2/bin/quillmere" map.raw I) > "$work/$1.out" || fail "$1: conversion failed"
  grep -qx 'Heightmap size: 2 x 2' "$work/$1.out" || fail "$1: no size line"
  rm "$work/$1-run/map.raw"
  (cd "$work/$1-run" && "$2/bin/quillmere-raw" map.png I) > "$work/$1.out" || fail "$1: the way back failed"
  cmp -s "$work/$1-run/map.raw" "$work/$1-run/original.raw" || fail "$1: the way back changed the map"
  echo "ok   $1"
}

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
check_prefix install "$work/prefix"

(cd "$build_dir" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work/deb"/quillmere_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libpng16-16' || fail "package depends on '$depends', not libpng16-16"
dpkg-deb -x "$deb" "$work/root"
check_prefix deb "$work/root/usr"
echo "ok   $(basename "$deb"): Depends: $depends"

# lintian's verdict: no error and no warning. (As root it says it should not run as root.)
report=$(lintian --fail-on none "$deb" 2>&1 | grep -v 'running with root privileges' || true)
[ -z "$report" ] || fail "lintian reports:
$report"
echo "ok   lintian $(lintian --version | awk '{print $2}'): nothing to report"
