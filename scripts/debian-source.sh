#!/usr/bin/env bash
# Downloads and unpacks Debian source packages through a private apt state that lists source
# packages only, so that the system's own lists stay as they are. Its sources are the system's
# own entries, from deb822 .sources files and one-line .list files alike, turned into deb-src
# entries. Each package is unpacked into WORK/sources/NAME unless it is there already.
#   scripts/debian-source.sh WORK PACKAGE=NAME...     (for example libpng1.6=libpng)
set -euo pipefail
work="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
sources="$work/sources"
missing=()
for spec in "$@"; do
  [ -d "$sources/${spec#*=}" ] || missing+=("$spec")
done
[ ${#missing[@]} -eq 0 ] && exit 0

apt="$work/apt"
mkdir -p "$apt/etc" "$apt/lists/partial" "$apt/cache/archives/partial" "$work/download" "$sources"
: > "$apt/etc/src.sources"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && { sed 's/^Types:.*$/Types: deb-src/' "$f"; echo; } >> "$apt/etc/src.sources"
done
: > "$apt/etc/src.list"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] && sed -n 's/^[[:space:]]*deb[[:space:]]\+/deb-src /p' "$f" >> "$apt/etc/src.list"
done
: > "$apt/empty.list"
opts=(-o Dir::Etc::sourcelist="$apt/empty.list" -o Dir::Etc::sourceparts="$apt/etc"
      -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache")
apt-get "${opts[@]}" update -qq
# Some pockets list source versions whose files they do not serve: try the versions from the
# newest down until one downloads.
fetch() {
  local version
  for version in $(apt-cache "${opts[@]}" showsrc "$1" | awk -v p="$1" '/^Package: /{pk=$2}
      /^Version: /{ if (pk==p) print $2 }' | sort -Vru); do
    (cd "$work/download" && apt-get "${opts[@]}" source -qq --download-only "$1=$version") \
      >/dev/null 2>&1 && return 0
    rm -f "$work/download/$1"_*
  done
  echo "debian-source.sh: no source version of $1 could be downloaded" >&2
  return 1
}
for spec in "${missing[@]}"; do
  package="${spec%%=*}"
  fetch "$package"
  rm -rf "$sources/${spec#*=}"
  dpkg-source -x --no-check "$work"/download/"$package"_*.dsc "$sources/${spec#*=}" >/dev/null
done
