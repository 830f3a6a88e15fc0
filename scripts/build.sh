#!/usr/bin/env bash
# Installs what is missing, fetches the checked engine sources and builds into build/ (or $BUILD_DIR);
# BUILD_JOBS=N limits the parallel jobs.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${BUILD_DIR:-$root/build}"
"$root/scripts/install-deps.sh"
"$root/scripts/fetch-deps.sh"
cmake -S "$root" -B "$build" -G Ninja
ninja -C "$build" ${BUILD_JOBS:+-j "$BUILD_JOBS"}
