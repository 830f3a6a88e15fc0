#!/usr/bin/env bash
# Local model speed: our runner against llama.cpp's own llama-bench on the same model and threads, and the
# summary time of a transcript at the token budget and just over it (cut into parts).
#   bench/summaries.sh [BUILD_DIR] [THREADS]      (BENCH_ARGS=--no-summary skips the summary times)
# llama-bench is built for this benchmark only, from .deps/llama.cpp, in BUILD_DIR/bench-llama.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
threads="${2:-$(nproc --all | awk '{print ($1>1)?int($1/2):1}')}"
model="$build/fixtures/chat-tiny-random.gguf"
bench_build="$build/bench-llama"

ninja -C "$build" summaries_bench fixtures >/dev/null
cmake -S "$root/.deps/llama.cpp" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DGGML_NATIVE=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_TESTS=OFF \
  -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DBUILD_SHARED_LIBS=ON >/dev/null
ninja -C "$bench_build" llama-bench >/dev/null

ours="$("$build/bin/summaries_bench" --model "$model" --threads "$threads" ${BENCH_ARGS:-})"
pp="$(echo "$ours" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["prompt_tokens"])')"
theirs="$("$bench_build/bin/llama-bench" -m "$model" -t "$threads" -p "$pp" -n 128 -r 3 -o json 2>/dev/null)"

/usr/bin/python3 - "$ours" "$theirs" <<'PY'
import json, sys
ours, theirs = json.loads(sys.argv[1]), json.loads(sys.argv[2])
ref = {("pp" if t["n_prompt"] else "tg"): t["avg_ts"] for t in theirs}
print(json.dumps(ours, indent=2))
print("prompt   t/s: ours %.1f  llama-bench %.1f  ratio %.2f" % (ours["prompt_tokens_per_s"], ref["pp"], ours["prompt_tokens_per_s"] / ref["pp"]))
print("generate t/s: ours %.1f  llama-bench %.1f  ratio %.2f (ours samples temperature/top-p/dist)" % (ours["generated_tokens_per_s"], ref["tg"], ours["generated_tokens_per_s"] / ref["tg"]))
for k in ("summary_at_budget", "summary_over_budget"):
    if k not in ours: continue
    r = ours[k]
    print("%s: %d tokens, %d parts, %.1f s%s" % (k, r["transcript_tokens"], r["parts"], r["seconds"], "" if r["ok"] else "  FAILED: " + r["error"]))
PY
