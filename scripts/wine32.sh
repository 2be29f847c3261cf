#!/usr/bin/env bash
# Makes 32-bit Windows programs runnable here, for the i686 stage of ./test-windows.sh:
#   scripts/wine32.sh setup QEMU_DIR     wine32 (i386) beside wine64, qemu-user 10 unpacked into
#                                        QEMU_DIR, and qemu-i386 registered with binfmt_misc as
#                                        the interpreter of 32-bit x86 ELF programs
#   scripts/wine32.sh unregister         removes that registration (it is machine-wide)
# The kernels of these machines refuse 32-bit x86 programs, so 32-bit Wine runs through qemu. The
# qemu-user of Debian 12 (7.2) crashes under 32-bit Wine; version 10 (Debian 12's backports,
# Debian 13's main) works. Its qemu-i386 is a static program, so it runs from any folder.
set -euo pipefail
binfmt=/proc/sys/fs/binfmt_misc
entry="$binfmt/quillmere-i386"

if [ "$1" = unregister ]; then
  [ -e "$entry" ] && echo -1 > "$entry"
  exit 0
fi

qemu_dir="$(mkdir -p "$2" && cd "$2" && pwd)"
export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update -qq
fi
if ! dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed'; then
  echo "Installing: wine32:i386"
  apt-get install -y -qq --no-install-recommends wine32:i386 >/dev/null
fi

if [ ! -x "$qemu_dir/usr/bin/qemu-i386" ]; then
  # qemu-user from the suite that has version 10: the backports of Debian 12, or the release
  # itself from Debian 13 on. The archive is the one apt is configured with, read at run time.
  release=$(. /etc/os-release && echo "$VERSION_CODENAME")
  suite=$release
  [ "$release" = bookworm ] && suite=bookworm-backports
  mirror=$(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' |
    awk -v r="$release" '$2 == r { print $1; exit }')
  apt_dir="$qemu_dir/apt"
  mkdir -p "$apt_dir/etc" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  printf 'Types: deb\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
    "$mirror" "$suite" > "$apt_dir/etc/qemu.sources"
  : > "$apt_dir/empty.list"
  opts=(-o Dir::Etc::sourcelist="$apt_dir/empty.list" -o Dir::Etc::sourceparts="$apt_dir/etc"
        -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache" -o APT::Architectures::=amd64)
  apt-get "${opts[@]}" update -qq
  (cd "$qemu_dir" && apt-get "${opts[@]}" download qemu-user >/dev/null)
  dpkg-deb -x "$qemu_dir"/qemu-user_*.deb "$qemu_dir"
fi
"$qemu_dir/usr/bin/qemu-i386" --version | head -1

[ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
[ -e "$entry" ] && echo -1 > "$entry"
# 32-bit x86 ELF executables (ELFCLASS32, little-endian, e_machine 3); F: qemu is opened now, so
# the registration works from any mount namespace.
printf ':quillmere-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:%s:FPOC' \
  "$qemu_dir/usr/bin/qemu-i386" > "$binfmt/register"
echo "registered $qemu_dir/usr/bin/qemu-i386 for 32-bit x86 programs"
