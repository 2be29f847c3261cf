#!/usr/bin/env bash
# Runs the program under Valgrind on a good input, a library error and a write failure: each must
# end with its own exit status, with no invalid access, no leak and no file left open.
#   tests/valgrind.sh QUILLMERE_EXECUTABLE
set -uo pipefail
exe="$1"
work="$(mktemp -d /tmp/quillmere-valgrind-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf '\x01\x00\x02\x00\x03\x00\x04\x00' > good.raw
: > empty.raw
printf '\x01\x00\x02\x00\x03\x00\x04\x00' > full.raw
ln -s /dev/full full.png

failures=0
check() {  # NAME INPUT EXPECTED_STATUS
  local log="$work/$1.log" status
  valgrind --log-file="$log" --error-exitcode=99 --leak-check=full \
    --errors-for-leak-kinds=definite,indirect --track-fds=yes "$exe" "$2" >/dev/null 2>&1
  status=$?
  # Descriptors the program opened itself are listed without "<inherited from parent>".
  local leaked
  leaked=$(awk '/Open file descriptor/ { getline next_line; if (next_line !~ /inherited from parent/) print }' "$log")
  if [ "$status" -ne "$3" ] || [ -n "$leaked" ]; then
    echo "FAIL $1: exit status $status (expected $3)${leaked:+, descriptors left open:}"
    [ -n "$leaked" ] && echo "$leaked"
    cat "$log"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}
check good good.raw 0
check library-error empty.raw 1
check write-failure full.raw 1
[ "$failures" -eq 0 ]
