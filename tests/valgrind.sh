#!/usr/bin/env bash
# Runs both programs under Valgrind on a good input, a library error and a write failure: each
# must end with its own exit status, with no invalid access, no leak and no file left open.
#   tests/valgrind.sh QUILLMERE QUILLMERE_RAW
set -uo pipefail
exe="$1"
rawexe="$2"
work="$(mktemp -d /tmp/quillmere-valgrind-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '\x01\x00\x02\x00\x03\x00\x04\x00' > good.raw
: > empty.raw
printf '\x01\x00\x02\x00\x03\x00\x04\x00' > full.raw
ln -s /dev/full full.png
"$exe" good.raw >/dev/null && cp good.png back.png && cp good.png fullback.png
ln -s /dev/full fullback.raw
printf 'not a PNG' > bad.png

# Descriptors that this script inherited would be reported as the program's own (newer Valgrind
# releases count every descriptor open at exit): close them all before Valgrind starts.
close_inherited() {
  local fd
  for fd in $(ls /proc/$BASHPID/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd<&-" 2>/dev/null
  done
  return 0
}

failures=0
check() {  # NAME PROGRAM INPUT EXPECTED_STATUS
  local log="$work/$1.log" status
  (close_inherited; exec valgrind --log-file="$log" --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --track-fds=yes "$2" "$3" >/dev/null 2>&1)
  status=$?
  # Descriptors the program opened itself are listed without "<inherited from parent>".
  local leaked
  leaked=$(awk '/Open file descriptor/ { getline next_line; if (next_line !~ /inherited from parent/) print }' "$log")
  if [ "$status" -ne "$4" ] || [ -n "$leaked" ]; then
    echo "FAIL $1: exit status $status (expected $4)${leaked:+, descriptors left open:}"
    [ -n "$leaked" ] && echo "$leaked"
    cat "$log"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
check good "$exe" good.raw 0
check library-error "$exe" empty.raw 1
check write-failure "$exe" full.raw 1
check way-back "$rawexe" back.png 0
check way-back-library-error "$rawexe" bad.png 1
check way-back-write-failure "$rawexe" fullback.png 1
[ "$failures" -eq 0 ]
