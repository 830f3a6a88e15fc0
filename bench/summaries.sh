#!/usr/bin/env bash
# Local model speed: our runner (summaries_bench) against llama.cpp's own programs at the same settings, run by
# run in turn (ours, llama-bench, llama-completion, ours, ...), with medians, min and max and the ratio of each
# pair; then the summary time of a transcript at the token budget and just over it (cut into parts).
#   bench/summaries.sh [BUILD_DIR] [THREADS] [RUNS]
#     THREADS defaults to 4, RUNS to 3. PIN (default "taskset -c 4-7") prefixes every timed run; PIN= runs
#     unpinned. MODELS lists the models (default: the tiny fixture, and Gemma 3 270M from
#     tests/fixtures/real-weights.sh when BUILD_DIR/fixtures/real holds it). BENCH_ARGS=--no-summary skips
#     the summary times.
# Prompt: llama-bench with the same prompt length, batch, micro-batch, threads and cache types. Generation:
# llama-completion on the same prompt text with the same chain (temp 0.3 -> top-p 0.9 -> dist, seed 1234; its
# other samplers left out) for the number of tokens ours generated; its rate counts eval and sampling time.
# Caches are q8_0 as the summaries use, except on the tiny fixture, whose head size of 16 refuses q8_0: f16
# there for both. The reference programs are built from .deps/llama.cpp with the engines' flags and build
# type, in BUILD_DIR/bench-llama (kept between runs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build}"
threads="${2:-4}"
runs="${3:-3}"
pin="${PIN-taskset -c 4-7}"
bench_build="$build/bench-llama"
tiny="$build/fixtures/chat-tiny-random.gguf"
real="$build/fixtures/real/gemma3-270m-q4_k_m.gguf"
if [ -z "${MODELS:-}" ]; then
  MODELS="$tiny"
  [ -f "$real" ] && MODELS="$MODELS $real"
fi
models="$MODELS"
n_batch=2048   # both context settings of our runner
n_ubatch=512   # llama.cpp's default, which our runner keeps

ninja -C "$build" summaries_bench fixtures >/dev/null
if [ ! -x "$bench_build/bin/llama-completion" ] || [ ! -x "$bench_build/bin/llama-bench" ]; then
  # cmake/engines.cmake's GGML flags; RelWithDebInfo is the build type our CMakeLists gives the engines.
  cmake -S "$root/.deps/llama.cpp" -B "$bench_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGGML_NATIVE=OFF -DLLAMA_OPENSSL=OFF -DLLAMA_CURL=OFF -DLLAMA_BUILD_TOOLS=ON -DLLAMA_BUILD_COMMON=ON \
    -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF -DLLAMA_BUILD_SERVER=OFF -DBUILD_SHARED_LIBS=ON >/dev/null
fi
ninja -C "$bench_build" ${BUILD_JOBS:+-j "$BUILD_JOBS"} llama-bench llama-completion >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for model in $models; do
  case "$model" in
    "$tiny") cache=f16 ;;
    *) cache=q8_0 ;;
  esac
  rows="$work/rows.jsonl"
  : >"$rows"
  for ((r = 1; r <= runs; r++)); do
    ours="$($pin "$build/bin/summaries_bench" --model "$model" --threads "$threads" --cache "$cache" \
      --prompt-out "$work/prompt.txt" --no-summary)"
    read -r pp gen n_ctx < <(echo "$ours" | /usr/bin/python3 -c \
      'import json,sys; o=json.load(sys.stdin); print(o["prompt_tokens"], o["generated_tokens"], o["n_ctx"])')
    # Both models run the ChatML template (the tiny fixture's own, Gemma's through the fallback).
    # Given with -p: -f drops a trailing line feed. The sentinel keeps command substitution from doing so.
    formatted="$(printf '<|im_start|>user\n'; cat "$work/prompt.txt"; printf '<|im_end|>\n<|im_start|>assistant\nx')"
    formatted="${formatted%x}"
    $pin "$bench_build/bin/llama-bench" -m "$model" -t "$threads" -p "$pp" -n 0 -b "$n_batch" -ub "$n_ubatch" \
      -ctk "$cache" -ctv "$cache" -r 3 -o json 2>/dev/null >"$work/bench.json"
    $pin "$bench_build/bin/llama-completion" -m "$model" -t "$threads" -tb "$threads" -c "$n_ctx" -b "$n_batch" \
      -ub "$n_ubatch" -ctk "$cache" -ctv "$cache" -p "$formatted" -n "$gen" -no-cnv --no-display-prompt \
      --samplers "temperature;top_p" --temp 0.3 --top-p 0.9 --seed 1234 --top-k 0 --min-p 0 \
      --repeat-penalty 1 --presence-penalty 0 --frequency-penalty 0 --typical 1 --xtc-probability 0 \
      --dry-multiplier 0 --top-nsigma -1 --perf </dev/null >"$work/completion.out" 2>"$work/completion.err"
    /usr/bin/python3 - "$ours" "$work/bench.json" "$work/completion.err" >>"$rows" <<'PY'
import json, re, sys
ours = json.loads(sys.argv[1])
bench = json.load(open(sys.argv[2]))
err = open(sys.argv[3], errors="replace").read()
def num(pattern):
    m = re.search(pattern, err)
    if not m: sys.exit("llama-completion printed no %r" % pattern)
    return float(m.group(1)), (float(m.group(2)) if m.lastindex > 1 else None)
eval_ms, eval_n = num(r"\beval time =\s*([\d.]+) ms /\s*(\d+) runs")
sampling_ms, _ = num(r"sampling time =\s*([\d.]+) ms")
chain = re.search(r"sampler chain: (.*)", err)
print(json.dumps({
    "ours_pp": ours["prompt_tokens_per_s"], "ref_pp": bench[0]["avg_ts"],
    "ours_tg": ours["generated_tokens_per_s"], "ref_tg": eval_n / ((eval_ms + sampling_ms) / 1000.0),
    "ref_tg_eval_only": eval_n / (eval_ms / 1000.0),
    "prompt_tokens": ours["prompt_tokens"], "generated": ours["generated_tokens"], "ref_generated": int(eval_n),
    "chain": chain.group(1).strip() if chain else "?"}))
PY
  done
  /usr/bin/python3 - "$model" "$cache" "$threads" "$pin" "$rows" <<'PY'
import json, statistics, sys
model, cache, threads, pin, path = sys.argv[1:]
rows = [json.loads(l) for l in open(path)]
def stat(xs): return "median %7.1f  min %7.1f  max %7.1f" % (statistics.median(xs), min(xs), max(xs))
def rstat(xs): return "median %.2f  min %.2f  max %.2f" % (statistics.median(xs), min(xs), max(xs))
r0 = rows[0]
print("== %s" % model)
print("   %s threads, %s, caches %s%s, batch 2048, micro-batch 512, %d prompt tokens, %d generated"
      % (threads, pin or "unpinned", cache,
         " (the tiny fixture's head size refuses q8_0)" if cache == "f16" else "",
         r0["prompt_tokens"], r0["generated"]))
print("   llama-completion sampler chain: %s" % r0["chain"])
for key, ref, label in (("pp", "llama-bench", "prompt"), ("tg", "llama-completion", "generate")):
    o = [r["ours_" + key] for r in rows]
    t = [r["ref_" + key] for r in rows]
    print("   %-8s t/s  ours %s" % (label, stat(o)))
    print("   %-8s t/s  %-16s %s" % ("", ref, stat(t)))
    print("   %-8s ratio ours/ref per pair %s   %s" % ("", rstat([a / b for a, b in zip(o, t)]),
          " ".join("%.2f" % (a / b) for a, b in zip(o, t))))
e = [r["ref_tg_eval_only"] for r in rows]
print("   (llama-completion eval time alone: %s t/s; it generated %s tokens)"
      % (stat(e).replace("  ", " "), ",".join(str(r["ref_generated"]) for r in rows)))
PY
done

if [[ " ${BENCH_ARGS:-} " != *" --no-summary "* ]]; then
  for model in $models; do
    $pin "$build/bin/summaries_bench" --model "$model" --threads "$threads" ${BENCH_ARGS:-} | /usr/bin/python3 -c '
import json, sys
o = json.load(sys.stdin)
print("== summaries on %s (cache %s)" % (o["model"], o["summary_cache"]))
for k in ("summary_at_budget", "summary_over_budget"):
    r = o[k]
    print("   %s: %d tokens, %d parts, %.1f s%s" % (k, r["transcript_tokens"], r["parts"], r["seconds"],
          "" if r["ok"] else "  FAILED: " + r["error"]))'
  done
fi
