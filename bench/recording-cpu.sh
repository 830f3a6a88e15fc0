#!/usr/bin/env bash
# CPU time per minute of a two-track recording (microphone + played audio, 16 kHz each), measured on the
# real audio server of scripts/test-env.sh while a tone plays into the speaker and into the microphone.
#   bench/recording-cpu.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
secs="${2:-30}"
tool="$build/bin/parlavine-record-tracks"
[ -x "$tool" ] || { echo "build the target parlavine-record-tracks first ($tool)" >&2; exit 1; }
exec "$here/scripts/test-env.sh" run -- bash -c '
  set -e
  dir=$(mktemp -d)
  sox -n -r 48000 -c 2 "$dir/tone.wav" synth "$2" sine 440 vol 0.5
  paplay -d vspeaker "$dir/tone.wav" & p1=$!
  paplay -d micfeed "$dir/tone.wav" & p2=$!
  out=$("$1" "$dir" "$2")
  kill $p1 $p2 2>/dev/null || true
  echo "$out"
  echo "$out" | awk "/cpu/ { printf \"two-track recording: %.3f s CPU per minute (%.2f%% of one core)\\n\", \$4 * 60 / \$2, \$4 * 100 / \$2 }"
  rm -rf "$dir"
' bench "$tool" "$secs"
