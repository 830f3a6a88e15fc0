#!/usr/bin/env bash
# The echo step on the recorded conversations: alone in every loudspeaker scene and in 20-minute calls with
# drift and pads (bench/echo_bench.cpp), the user's voice returned in telephone calls (the calls tuned on and
# conv-pbx, which is not), its cost on calls of 30, 60 and 120 minutes (a steady echo, and delays that move every
# 12 s), and then the whole grid through the pipeline on the real engine.
#   bench/echo.sh [BUILD_DIR] [alone|cost|pipeline]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
what="${2:-}"
ninja -C "$build" echo_bench conversation_real_test whisper-cli fixtures >/dev/null
if [[ -z "$what" || "$what" == alone ]]; then
  "$build/bench/echo_bench" "$build/fixtures" --threads 4
  "$build/bench/echo_bench" "$build/fixtures" --threads 4 --minutes 20
  "$build/bench/echo_bench" "$build/fixtures" --threads 1 --minutes 20
  "$build/bench/echo_bench" "$build/fixtures" --threads 4 --returned conv-real-tel,conv-steady-tel,conv-pbx-tel,conv-pbx
fi
if [[ -z "$what" || "$what" == cost ]]; then
  echo "| call | length | workers | segments (microphone) | microphone step | returned-voice step |"
  echo "|---|---|---|---|---|---|"
  for minutes in 30 60 120; do
    for call in steady segments; do
      "$build/bench/echo_bench" "$build/fixtures" --cost "$call" --minutes "$minutes" --threads 4
    done
  done
fi
if [[ -z "$what" || "$what" == pipeline ]]; then
  PARLAVINE_ECHO_GRID=all PARLAVINE_THREADS="${PARLAVINE_THREADS:-4}" \
    "$build/tests/conversation_real_test" --gtest_filter='*EchoOfEveryLoudspeaker*'
fi
