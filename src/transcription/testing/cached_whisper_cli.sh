#!/usr/bin/env bash
# whisper-cli for tests that transcribe the same track in several variants: it runs $WHISPER_CLI once for a
# set of arguments and audio, keeps the answer in $WHISPER_CACHE_DIR and gives it again when asked again.
set -euo pipefail
orig=("$@") key=() out=""
while [ $# -gt 0 ]; do
  case "$1" in
    --output-file) out="$2"; shift 2 ;;
    --file) key+=("$1" "$(sha256sum "$2" | cut -d' ' -f1)"); shift 2 ;;
    *) key+=("$1"); shift ;;
  esac
done
[ -n "$out" ] || exec "$WHISPER_CLI" "${orig[@]}"
cached="$WHISPER_CACHE_DIR/$(printf '%s\n' "${key[@]}" | sha256sum | cut -d' ' -f1).json"
if [ ! -f "$cached" ]; then
  "$WHISPER_CLI" "${orig[@]}"
  mkdir -p "$WHISPER_CACHE_DIR"
  cp "$out.json" "$cached.tmp" && mv "$cached.tmp" "$cached"
fi
cp "$cached" "$out.json"
