#!/usr/bin/env bash
# Checks that the README's two set-up commands work on a fresh, minimal system:
#   scripts/fresh-system.sh RELEASE        (bookworm for Debian 12, trixie for Debian 13)
# Builds a minimal root file system of the release with debootstrap (--variant=minbase), from the
# mirror this machine's apt uses, puts a clean clone of the project's committed HEAD into it,
# mounts what the tests need, and runs inside it, as root, exactly the README's commands:
# ./run.sh, then ./test.sh (with QUILLMERE_SANITIZED passed on: CI's "build" builds the sanitized
# tree without running it). Everything is unmounted and removed afterwards, whatever happens.
# Needs root. The tree lives in build/fresh-RELEASE while the check runs.
set -euo pipefail
release="${1:?usage: scripts/fresh-system.sh RELEASE}"
root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
tree="$root_dir/build/fresh-$release"
log() { echo "== fresh $release: $*"; }

[ "$(id -u)" -eq 0 ] || { echo "fresh-system.sh: needs root (debootstrap, chroot, mount)" >&2; exit 2; }
if ! command -v debootstrap >/dev/null; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# The Debian archive this machine's apt is configured with: the repository of its own release.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk -v r="$host_release" '$2 == r { print $1; exit }')
[ -n "$mirror" ] || mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' 2>/dev/null |
  awk '$2 !~ /security|updates|backports/ { print $1; exit }')
[ -n "$mirror" ] || { echo "fresh-system.sh: no Debian mirror in apt's configuration" >&2; exit 1; }

mounted=()
cleanup() {
  local status=$?
  trap - EXIT INT TERM
  # Processes still running in the tree (a server a test started) keep it busy.
  if [ -d "$tree/proc" ]; then
    for p in /proc/[0-9]*; do
      [ "$(readlink "$p/root" 2>/dev/null)" = "$tree" ] && kill -9 "${p#/proc/}" 2>/dev/null
    done
  fi
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" 2>/dev/null || true
  done
  # Never remove anything while a mount is left inside the tree.
  if grep -q " $tree/" /proc/mounts; then
    echo "fresh-system.sh: mounts remain under $tree; not removing it" >&2
    status=1
  else
    rm -rf --one-file-system "$tree"
  fi
  log "cleaned up"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

rm -rf --one-file-system "$tree"
log "debootstrap --variant=minbase from $mirror"
start=$SECONDS
debootstrap --variant=minbase "$release" "$tree" "$mirror" > "$root_dir/build/fresh-$release.log" 2>&1 ||
  { tail -20 "$root_dir/build/fresh-$release.log"; exit 1; }
log "root file system in $((SECONDS - start)) s"

# Services that packages install are never started inside the tree.
printf '#!/bin/sh\nexit 101\n' > "$tree/usr/sbin/policy-rc.d"
chmod +x "$tree/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$tree/etc/resolv.conf" 2>/dev/null || true

mkdir -p "$tree/work"
git clone -q --no-local "$root_dir" "$tree/work/quillmere"

mount_in() {  # TYPE SOURCE TARGET [OPTIONS]
  mkdir -p "$3"
  if [ "$1" = bind ]; then mount --bind "$2" "$3"; else mount -t "$1" ${4:+-o "$4"} "$2" "$3"; fi
  mounted+=("$3")
}
mount_in proc proc "$tree/proc"
mount_in bind /dev "$tree/dev"
mount_in bind /dev/pts "$tree/dev/pts"
mount_in tmpfs tmpfs "$tree/dev/shm"
mount_in tmpfs tmpfs "$tree/tmp" mode=1777

run() {  # COMMAND, run in the clone as a fresh root login would
  log "$1"
  chroot "$tree" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root LANG=C.UTF-8 CI="${CI:-}" FUZZ_SECONDS="${FUZZ_SECONDS:-}" \
    QUILLMERE_SANITIZED="${QUILLMERE_SANITIZED:-}" \
    /bin/bash -c "cd /work/quillmere && $1" </dev/null
}
start=$SECONDS
run "./run.sh"
log "./run.sh passed in $((SECONDS - start)) s"
start=$SECONDS
run "./test.sh"
log "./test.sh passed in $((SECONDS - start)) s"
