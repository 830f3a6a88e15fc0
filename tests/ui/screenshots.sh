#!/usr/bin/env bash
# Screenshots of the real program under Xvfb with a compositor, light and dark, into docs/screenshots/real-*.png.
#   tests/ui/screenshots.sh [BUILD_DIR]   (default: build)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
export PARLAVINE_BIN="$build/bin/parlavine" PARLAVINE_PROBE="$build/tests/parlavine_shell_probe"
for f in "$PARLAVINE_BIN" "$PARLAVINE_PROBE"; do
  [ -x "$f" ] || { echo "screenshots: no $f (build parlavine and parlavine_shell_probe)" >&2; exit 1; }
done
for t in light dark; do
  PARLAVINE_THEME=$t "$root/scripts/test-env.sh" run -- node "$here/real_screenshots.mjs"
done
