#!/usr/bin/env bash
# Start-up time to the first answered command, and resident memory with one window (the program and its
# WebKit processes), measured through WebKitWebDriver under the test services.
#   bench/startup.sh [BUILD_DIR] [PROGRAM] [COMMAND] [RUNS]
# Defaults: BUILD_DIR=build, PROGRAM=BUILD_DIR/bin/parlavine, COMMAND=get_settings, RUNS=5.
# The shell's probe program works too: bench/startup.sh build build/tests/parlavine_shell_probe ping
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:-$here/../build}"
program="${2:-$build/bin/parlavine}"
command="${3:-get_settings}"
runs="${4:-5}"
program="$(realpath "$program")"
exec "$here/../scripts/test-env.sh" run -- node "$here/startup.mjs" "$program" "$command" "$runs"
