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
jobs="${CTEST_JOBS:-$(nproc)}"
# Tests that share one service instance (the audio server, the keyring, the display and its program
# windows, the page tests' timers) run one at a time after the rest, which run in parallel.
shared='^(audio|keyring|webdriver|ui)$'
"$root/scripts/test-env.sh" run -- bash -c '
  rc=0
  ctest --test-dir "$1" --output-on-failure -j "$2" -LE "$3" "${@:4}" || rc=1
  ctest --test-dir "$1" --output-on-failure -j 1 -L "$3" "${@:4}" || rc=1
  exit $rc' test "$build" "$jobs" "$shared" "$@"
echo "test: finished in $(( $(date +%s) - start )) s on $(nproc) cores"
