#!/usr/bin/env bash
# Builds the fuzz targets (tests/fuzz/, clang-14 with libFuzzer, AddressSanitizer and UBSan) into build-fuzz/
# and runs each for SECONDS (default 10), as many at a time as there are cores (FUZZ_PARALLEL), from its seeds
# in tests/fuzz/corpus/<target>/. Any crash, sanitizer report, time-out, memory blow-up or failed property
# fails the run and leaves the input in build/fuzz-crashes/ (or $BUILD_DIR/fuzz-crashes/), where a target's
# inputs of an earlier run are removed when it runs again.
#   scripts/fuzz.sh [SECONDS] [TARGET...]      (BUILD_JOBS=N limits the build's jobs; FUZZ_BUILD_ONLY=1 stops
#                                              after the build)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
fuzz_build="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
crashes="${BUILD_DIR:-$root/build}/fuzz-crashes"
seconds="${1:-10}"
[ $# -gt 0 ] && shift
parallel="${FUZZ_PARALLEL:-$(nproc)}"
# Logs, time-outs and failure marks of this run (separate runs may share the build with FUZZ_RUN_DIR).
run_dir="${FUZZ_RUN_DIR:-$fuzz_build/run}"

cmake -S "$root/tests/fuzz" -B "$fuzz_build" -G Ninja -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
ninja -C "$fuzz_build" ${BUILD_JOBS:+-j "$BUILD_JOBS"}
[ "${FUZZ_BUILD_ONLY:-0}" = 1 ] && exit 0

targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$fuzz_build/targets.txt"
mkdir -p "$crashes" "$run_dir/logs"

# One target: the seeds are read, never written; what the run learns goes to build-fuzz/corpus/<target>/.
run_one() {
  local name="$1" work="$fuzz_build/corpus/$1" log="$run_dir/logs/$1.log" rc=0
  local artifacts="$run_dir/artifacts/$1"
  rm -rf "$artifacts" "$crashes/$name"-*
  mkdir -p "$work" "$artifacts"
  (cd "$fuzz_build" && "$fuzz_build/bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$work" "$root/tests/fuzz/corpus/$name") >"$log" 2>&1 || rc=$?
  if [ $rc -ne 0 ] || [ -n "$(ls -A "$artifacts")" ]; then
    for f in "$artifacts"/*; do [ -e "$f" ] && cp "$f" "$crashes/$name-$(basename "$f")"; done
    echo "fuzz: $name FAILED (exit $rc); inputs in $crashes/, log $log"
    grep -E "ERROR: |runtime error|property failed|SUMMARY" "$log" | head -5 | sed 's/^/  /'
    touch "$run_dir/failed/$name"
    return 1
  fi
  echo "fuzz: $name ok ($(grep -Eo '^stat::number_of_executed_units: [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo '?') runs)"
}

start=$(date +%s)
rm -rf "$run_dir/failed"
mkdir -p "$run_dir/failed"
for name in "${targets[@]}"; do
  [ -x "$fuzz_build/bin/$name" ] || { echo "fuzz: no target $name"; touch "$run_dir/failed/$name"; continue; }
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  run_one "$name" &
done
wait
echo "fuzz: ${#targets[@]} targets, ${seconds} s each, $parallel at a time, $(( $(date +%s) - start )) s"
[ -z "$(ls -A "$run_dir/failed")" ]
