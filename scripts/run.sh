#!/usr/bin/env bash
# Builds the program and starts it. Without a display it says so and shows how to start it under Xvfb.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<MSG
No display found, so the program was built but not started. To start it on a virtual display:
  Xvfb :99 -screen 0 1600x1000x24 & export DISPLAY=:99
  dbus-run-session -- $build/bin/parlavine
MSG
  exit 0
fi
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  exec dbus-run-session -- "$build/bin/parlavine" "$@"
fi
exec "$build/bin/parlavine" "$@"
