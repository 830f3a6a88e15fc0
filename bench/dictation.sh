#!/usr/bin/env bash
# Dictation from the key release to the text in the target over 20 dictations: with the keyboard and
# clipboard doubles, then on a test display (scripts/test-env.sh) into a GTK entry of another process; the
# fake engine, then the real base weights when tests/fixtures/real-weights.sh has made them.
#   bench/dictation.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
tool="$build/bench/dictation_bench"
ninja -C "$build" dictation_bench listener_idle fake_whisper_cli whisper-cli whisper-warm fixtures >/dev/null
engines=(fake)
if [ -f "$build/fixtures/real/ggml-base.bin" ]; then engines+=(real)
else echo "real weights: none in $build/fixtures/real (tests/fixtures/real-weights.sh)"; fi
export PARLAVINE_THREADS="${PARLAVINE_THREADS:-4}"
for engine in "${engines[@]}"; do
  "$tool" "$build" "$engine" 2>/dev/null
  "$here/scripts/test-env.sh" run -- "$tool" "$build" "$engine" --desktop 2>/dev/null | grep -v '^test-env:'
done
# The listener's CPU use while nobody types for a minute.
"$here/scripts/test-env.sh" run -- "$build/bench/listener_idle" "${LISTENER_IDLE_SECONDS:-60}" | grep -v '^test-env:'
