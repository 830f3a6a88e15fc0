#!/bin/sh
# Page tests helper.
#   run-tests.sh install <deps folder>          installs playwright-core from the lock file (npm ci) when needed
#   run-tests.sh run <deps folder> <test files>  runs the given *.test.mjs files with node's test runner
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=${1:?install or run}
deps=${2:?deps folder}
shift 2
case "$mode" in
  install)
    mkdir -p "$deps"
    if ! cmp -s "$here/package-lock.json" "$deps/package-lock.json" || [ ! -d "$deps/node_modules/playwright-core" ]; then
      cp "$here/package.json" "$here/package-lock.json" "$deps/"
      PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --prefix "$deps" --no-audit --no-fund --loglevel=error
    fi
    ;;
  run)
    export PARLAVINE_UI_DEPS="$deps"
    cd "$here"
    exec node --test "$@"
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac
