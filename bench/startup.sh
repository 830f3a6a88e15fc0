#!/usr/bin/env bash
# Start-up time to the first answered command, and resident memory with one window (the program and its
# WebKit processes), measured through WebKitWebDriver under the test services: the program's first
# get_settings against the bare shell probe's first ping, and against the probe showing the program's main
# page, alternating starts in one run, with medians, min/max and the ratios.
#   bench/startup.sh [BUILD_DIR] [RUNS] [OTHER_PROGRAM]
# Defaults: BUILD_DIR=build, RUNS=5 (at least 3). STARTUP_CPUS=4-7 pins the run (taskset) to those cores.
# OTHER_PROGRAM, another build of the program (placed beside BUILD_DIR/bin/parlavine so that it finds its
# libraries), joins the alternation and gets a ratio of its own.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath "${1:-$here/../build}")"
runs="${2:-5}"
other="${3:-}"
[ -z "$other" ] || other="$(realpath "$other")"
[ "$runs" -ge 3 ] || { echo "at least 3 runs" >&2; exit 1; }
program="$build/bin/parlavine"
probe="$build/tests/parlavine_shell_probe"
for b in "$program" "$probe"; do [ -x "$b" ] || { echo "build $b first" >&2; exit 1; }; done
pin=()
[ -n "${STARTUP_CPUS:-}" ] && pin=(taskset -c "$STARTUP_CPUS")
exec "${pin[@]}" "$here/../scripts/test-env.sh" run -- \
  node "$here/startup.mjs" "$runs" "$program" "$probe" ${other:+"$other"}
