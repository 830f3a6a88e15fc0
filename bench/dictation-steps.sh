#!/usr/bin/env bash
# One 5 s dictation from the key release to the pasted text, split into its steps, for the local engine
# (real base weights when tests/fixtures/real-weights.sh has made them) and for Groq against a TLS stand-in.
#   bench/dictation-steps.sh [BUILD_DIR] [RUNS]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$here/build}"
tool="$build/bench/dictation_steps_bench"
ninja -C "$build" dictation_steps_bench whisper-cli whisper-warm fake_whisper_cli fixtures >/dev/null
export PARLAVINE_THREADS="${PARLAVINE_THREADS:-4}"
"$here/scripts/test-env.sh" run -- "$tool" "$build" "${2:-10}" 2>/dev/null | grep -v '^test-env:'
