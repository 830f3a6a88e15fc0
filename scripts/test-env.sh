#!/usr/bin/env bash
# Test services for one run: Xvfb + openbox, a private session D-Bus with an unlocked gnome-keyring, and
# PulseAudio with a virtual speaker (null sink "vspeaker") and a virtual microphone ("vmic", fed through
# the sink "micfeed"). Everything lives under one temporary folder and is stopped by pid at the end.
#   scripts/test-env.sh run -- COMMAND [ARG...]
set -uo pipefail
[ "${1:-}" = run ] && [ "${2:-}" = -- ] || { echo "usage: $0 run -- COMMAND [ARG...]" >&2; exit 2; }
shift 2
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

base="$(mktemp -d "${TMPDIR:-/tmp}/parlavine-env.XXXXXX")"
pids=()
stop() {
  local p
  for ((i=${#pids[@]}-1; i>=0; i--)); do
    p="${pids[$i]}"; kill "$p" 2>/dev/null && echo "test-env: stopped pid $p"
  done
  sleep 0.3
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  rm -rf "$base"
}
trap stop EXIT
trap 'exit 130' INT TERM
die() { echo "test-env: $*" >&2; for f in "$base"/*.log; do [ -f "$f" ] && { echo "--- $f"; tail -20 "$f"; }; done >&2; exit 1; }
wait_for() { local i; for i in $(seq 1 100); do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done; return 1; }

export HOME="$base/home" XDG_RUNTIME_DIR="$base/run" XDG_DATA_HOME="$base/home/.local/share"
export XDG_CONFIG_HOME="$base/home/.config" XDG_CACHE_HOME="$base/home/.cache"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" && mkdir -m 700 "$XDG_RUNTIME_DIR"
# The test display is an X11 session, whatever desktop the run was started from.
unset WAYLAND_DISPLAY XDG_SESSION_TYPE
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1

# Display: Xvfb picks a free display number itself.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$base/display" >"$base/xvfb.log" 2>&1 &
pids+=($!)
wait_for test -s "$base/display" || die "Xvfb did not start"
export DISPLAY=":$(cat "$base/display")"
echo "test-env: Xvfb on $DISPLAY, pid ${pids[-1]}"

# Session bus and keyring.
dbus-daemon --session --fork --nosyslog --address="unix:path=$base/bus" --print-pid=3 3>"$base/dbus.pid" \
  >"$base/dbus.log" 2>&1 || die "dbus-daemon did not start"
pids+=("$(cat "$base/dbus.pid")")
export DBUS_SESSION_BUS_ADDRESS="unix:path=$base/bus"
dbus-update-activation-environment DISPLAY XDG_RUNTIME_DIR HOME XDG_DATA_HOME GSETTINGS_BACKEND NO_AT_BRIDGE \
  >/dev/null 2>&1 || true
export PARLAVINE_TEST_KEYRING_PASSWORD="parlavine-test"
eval "$(printf '%s' "$PARLAVINE_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --daemonize --unlock --components=secrets 2>"$base/keyring.log")"
kpid=""
for i in $(seq 1 200); do
  kpid=$(dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetConnectionUnixProcessID \
    string:org.freedesktop.secrets 2>/dev/null | awk '/uint32/{print $2}')
  [ -n "$kpid" ] && break; sleep 0.05
done
[ -n "$kpid" ] || die "gnome-keyring did not start"
pids+=("$kpid")
echo "test-env: session bus $DBUS_SESSION_BUS_ADDRESS (pid ${pids[-2]}), gnome-keyring pid $kpid"

# Window manager, so focus, activation and _NET_CLIENT_LIST are observable.
openbox --sm-disable >"$base/openbox.log" 2>&1 &
pids+=($!)
wait_for xprop -root _NET_SUPPORTING_WM_CHECK || die "openbox did not start"
echo "test-env: openbox pid ${pids[-1]}"
if command -v xcompmgr >/dev/null; then
  xcompmgr >"$base/xcompmgr.log" 2>&1 &
  pids+=($!)
  echo "test-env: xcompmgr pid ${pids[-1]}"
fi

# Audio server.
export PULSE_STATE_PATH="$base/pulse-state" PULSE_RUNTIME_PATH="$base/run/pulse"
mkdir -p "$PULSE_STATE_PATH"
export PULSE_SERVER="unix:$PULSE_RUNTIME_PATH/native"
pulseaudio -n -F "$here/pulse-test.pa" --daemonize=yes --exit-idle-time=-1 --disallow-exit --use-pid-file=yes \
  --realtime=no --high-priority=no --log-target=file:"$base/pulse.log" || die "pulseaudio did not start"
wait_for pactl info || die "pulseaudio did not answer"
pids+=("$(cat "$PULSE_RUNTIME_PATH/pid")")
echo "test-env: pulseaudio $PULSE_SERVER, pid ${pids[-1]}"

export PARLAVINE_TEST_ENV=1
"$@"
rc=$?
exit $rc
