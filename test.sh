#!/usr/bin/env bash
# Builds everything and runs the whole test suite:  ./test.sh
#   1. the tests on a normal build (Valgrind included);
#   2. the same tests on a build with AddressSanitizer and UndefinedBehaviorSanitizer (only
#      built with QUILLMERE_SANITIZED=build);
#   3. the fuzz target for a bounded time (FUZZ_SECONDS, default 60).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

"$root/scripts/setup.sh" test

echo "== Tests"
cmake -S "$root" -B "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLMERE_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j2
ctest --test-dir "$root/build/test" -j2 --output-on-failure

echo "== Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
cmake -S "$root" -B "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DQUILLMERE_WERROR=ON \
  -DQUILLMERE_SANITIZE=ON >/dev/null
cmake --build "$root/build/sanitize" -j2
# CI's checks on fresh systems build this tree but leave running it to CI's own run of this
# script (QUILLMERE_SANITIZED=build): they check the set-up, which the build shows, and the
# code is the same.
if [ "${QUILLMERE_SANITIZED:-run}" = build ]; then
  echo "Built; its tests are not run here (QUILLMERE_SANITIZED=build)"
else
  # A sanitizer report ends the process with a status no test expects.
  ASAN_OPTIONS=exitcode=86:detect_leaks=1 UBSAN_OPTIONS=exitcode=87:print_stacktrace=1 \
    ctest --test-dir "$root/build/sanitize" -j2 --output-on-failure
fi

echo "== Fuzzing for ${FUZZ_SECONDS:-60} s"
"$root/fuzz/run.sh" "${FUZZ_SECONDS:-60}" 2>"$root/build/fuzz.log" || { tail -50 "$root/build/fuzz.log"; exit 1; }
tail -3 "$root/build/fuzz.log"
