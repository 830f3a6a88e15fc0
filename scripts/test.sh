#!/usr/bin/env bash
# Installs what is missing, builds, makes the fixtures and runs every test with the test services up.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
start=$(date +%s)
"$root/scripts/build.sh"
# Every fuzz target for FUZZ_SECONDS (10) with the sanitizers on; a run that picks tests with ctest
# arguments leaves them out. Failing inputs land in $build/fuzz-crashes/. Their build runs beside the tests
# at the idle scheduling class: it gets only the CPU time the tests leave unused, so no test waits for it.
fuzz=0
if [ $# -eq 0 ] && [ "${FUZZ_SECONDS:-10}" != 0 ]; then
  fuzz=1
  FUZZ_BUILD_ONLY=1 chrt --idle 0 "$root/scripts/fuzz.sh" >"$build/fuzz-build.log" 2>&1 &
  fuzz_build=$!
fi
if [ -x "$root/tests/fixtures/real-weights.sh" ]; then
  "$root/tests/fixtures/real-weights.sh" "$build/fixtures/real" || echo "test: real-weight fixtures unavailable"
fi
if [ -x "$root/tests/fixtures/real-voices.sh" ]; then
  "$root/tests/fixtures/real-voices.sh" "$build/fixtures/real" || echo "test: real-voice fixtures unavailable"
fi
jobs="${CTEST_JOBS:-$(nproc)}"
# Tests that share one service instance (the audio server, the keyring, the display and its program
# windows, the page tests' timers) run one at a time after the rest, which run in parallel.
shared='^(audio|keyring|webdriver|ui)$'
rc=0
"$root/scripts/test-env.sh" run -- bash -c '
  rc=0
  ctest --test-dir "$1" --output-on-failure -j "$2" -LE "$3" "${@:4}" || rc=1
  ctest --test-dir "$1" --output-on-failure -j 1 -L "$3" "${@:4}" || rc=1
  exit $rc' test "$build" "$jobs" "$shared" "$@" || rc=1
# The fuzz runs themselves start once the tests are done (a failed early build is retried and reported here).
if [ $fuzz = 1 ]; then
  fuzz_start=$(date +%s)
  wait "$fuzz_build" || true
  BUILD_DIR="$build" "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || rc=1
  echo "test: fuzzing took $(( $(date +%s) - fuzz_start )) s"
fi
echo "test: finished in $(( $(date +%s) - start )) s on $(nproc) cores"
exit $rc
