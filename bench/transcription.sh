#!/usr/bin/env bash
# Whole transcription of a 10-minute two-track recording against plain whisper-cli over the same audio.
#   bench/transcription.sh [BUILD_DIR] [MODEL] [MINUTES] [segments]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
tool="$build/bench/transcription_bench"
ninja -C "$build" transcription_bench whisper-cli fixtures >/dev/null
exec "$tool" "$build/fixtures" "$build/bin" ${2:+"$2"} ${3:+"$3"} ${4:+"$4"}
