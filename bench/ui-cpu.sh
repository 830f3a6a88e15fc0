#!/usr/bin/env bash
# CPU of the program and its WebKit processes together on the test display (Xvfb, Mesa's software
# renderer), beside the bare shell probe with a page without animation: idle after the first minute,
# recording with the main window in view, recording with it minimized. The program runs as a user on that
# display would run it: the test services' WEBKIT_DISABLE_COMPOSITING_MODE and LIBGL_ALWAYS_SOFTWARE are unset.
#   bench/ui-cpu.sh [BUILD_DIR] [RUNS] [WINDOW_S] [SETTLE_S]
# Defaults: BUILD_DIR=build, RUNS=3, WINDOW_S=20 (each measurement), SETTLE_S=60 (idle starts after it).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
runs="${2:-3}"
window="${3:-20}"
settle="${4:-60}"
program="$build/bin/parlavine"
probe="$build/tests/parlavine_shell_probe"
for f in "$program" "$probe"; do
  [ -x "$f" ] || { echo "ui-cpu: no $f (build parlavine and parlavine_shell_probe)" >&2; exit 1; }
done
exec "$here/../scripts/test-env.sh" run -- node "$here/ui-cpu.mjs" "$program" "$probe" "$runs" "$window" "$settle"
