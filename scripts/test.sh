#!/usr/bin/env bash
# Installs what is missing, builds, makes the fixtures and runs every test with the test services up.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
start=$(date +%s)
"$root/scripts/build.sh"
if [ -x "$root/tests/fixtures/real-weights.sh" ]; then
  "$root/tests/fixtures/real-weights.sh" "$build/fixtures/real" || echo "test: real-weight fixtures unavailable"
fi
if [ -x "$root/tests/fixtures/real-voices.sh" ]; then
  "$root/tests/fixtures/real-voices.sh" "$build/fixtures/real" || echo "test: real-voice fixtures unavailable"
fi
jobs="${CTEST_JOBS:-$(nproc)}"
# Tests that share one service instance (the audio server, the keyring, the display and its program
# windows, the page tests' timers) run one at a time, in test services of their own, beside the rest,
# which run in parallel: the shared ones mostly wait on real time, the rest mostly compute. The shared
# ones' output follows the others'.
shared='^(audio|keyring|webdriver|ui)$'
rc=0
serial_log="$(mktemp "${TMPDIR:-/tmp}/parlavine-serial.XXXXXX")"
"$root/scripts/test-env.sh" run -- ctest --test-dir "$build" --output-on-failure -j 1 -L "$shared" "$@" \
  >"$serial_log" 2>&1 &
serial=$!
"$root/scripts/test-env.sh" run -- ctest --test-dir "$build" --output-on-failure -j "$jobs" -LE "$shared" "$@" || rc=1
wait "$serial" || rc=1
cat "$serial_log"
rm -f "$serial_log"
# Every fuzz target for FUZZ_SECONDS (10) with the sanitizers on; a run that picks tests with ctest
# arguments leaves them out. Failing inputs land in $build/fuzz-crashes/.
if [ $# -eq 0 ] && [ "${FUZZ_SECONDS:-10}" != 0 ]; then
  fuzz_start=$(date +%s)
  BUILD_DIR="$build" "$root/scripts/fuzz.sh" "${FUZZ_SECONDS:-10}" || rc=1
  echo "test: fuzzing took $(( $(date +%s) - fuzz_start )) s"
fi
echo "test: finished in $(( $(date +%s) - start )) s on $(nproc) cores"
exit $rc
