#!/usr/bin/env bash
# Installs the built program with cmake --install and as a Debian package unpacked into a
# temporary root, and checks that each gives a working quillmere and man page.
#   tests/package.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"
work="$(mktemp -d /tmp/quillmere-package-XXXXXX)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*"; exit 1; }

# The man page renders without a single warning.
warnings=$(groff -man -t -ww -z "$source_dir/docs/quillmere.1" 2>&1)
[ -z "$warnings" ] || fail "groff warns: $warnings"

# A converted 2 x 2 map, and its page, from a prefix laid out as an installed system.
check_prefix() {  # NAME PREFIX
  local bin="$2/bin/quillmere" man="$2/share/man/man1/quillmere.1"
  [ -x "$bin" ] || fail "$1: no $bin"
  [ -f "$man" ] || fail "$1: no $man"
  mkdir -p "$work/$1-run"
  printf '\x01\x00\x02\x00\x03\x00\x04\x00' > "$work/$1-run/map.raw"
  (cd "$work/$1-run" && "$bin" map.raw I) > "$work/$1.out" || fail "$1: conversion failed"
  grep -qx 'Heightmap size: 2 x 2' "$work/$1.out" || fail "$1: no size line"
  [ -s "$work/$1-run/map.png" ] || fail "$1: no image"
  MANPATH="$2/share/man" MANWIDTH=80 man quillmere 2>&1 | grep -q 'quillmere - turn a raw 16-bit heightmap' ||
    fail "$1: man quillmere does not show the page"
  echo "ok   $1"
}

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
check_prefix install "$work/prefix"

(cd "$build_dir" && cpack -G DEB -B "$work/deb" >/dev/null)
deb=$(ls "$work/deb"/quillmere_*_amd64.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q 'libpng16-16' || fail "package depends on '$depends', not libpng16-16"
dpkg-deb --contents "$deb" | grep -q './usr/share/man/man1/quillmere.1' || fail "no man page in the package"
dpkg-deb -x "$deb" "$work/root"
check_prefix deb "$work/root/usr"
echo "ok   $(basename "$deb"): Depends: $depends"
