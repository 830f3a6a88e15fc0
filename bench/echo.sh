#!/usr/bin/env bash
# The echo step on the recorded conversations: alone in every loudspeaker scene and in 20-minute calls with
# drift and pads (bench/echo_bench.cpp), the user's voice returned in telephone calls (the calls tuned on and
# conv-pbx, which is not), and then the whole grid through the pipeline on the real engine.
#   bench/echo.sh [BUILD_DIR] [alone|pipeline]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
what="${2:-}"
ninja -C "$build" echo_bench conversation_real_test whisper-cli fixtures >/dev/null
if [[ "$what" != pipeline ]]; then
  "$build/bench/echo_bench" "$build/fixtures" --threads 4
  "$build/bench/echo_bench" "$build/fixtures" --threads 4 --minutes 20
  "$build/bench/echo_bench" "$build/fixtures" --threads 1 --minutes 20
  "$build/bench/echo_bench" "$build/fixtures" --threads 4 --returned conv-real-tel,conv-steady-tel,conv-pbx-tel,conv-pbx
fi
if [[ "$what" != alone ]]; then
  PARLAVINE_ECHO_GRID=all PARLAVINE_THREADS="${PARLAVINE_THREADS:-4}" \
    "$build/tests/conversation_real_test" --gtest_filter='*EchoOfEveryLoudspeaker*'
fi
