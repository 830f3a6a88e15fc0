// Local model speed through our runner (prompt and generated tokens per second), and the time to
// summarise a transcript at the token budget and one just over it (cut into parts).
//   summaries_bench --model M.gguf [--threads T] [--prompt-tokens 512] [--cache f16|q8_0]
//                   [--prompt-out FILE] [--no-summary]
// Prints one JSON object on stdout. Threads default to thread_count(). A model without a chat template
// (Gemma 3 270M's GGUF) runs with llama.cpp's built-in "chatml" template. --cache picks the speed run's
// cache types (f16, the dictation rewrite's library default, unless q8_0, the summaries'); --prompt-out
// writes the speed run's prompt (the user message) to FILE for the reference programs.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "models/threads.h"
#include "platform/shell/fake_shell.h"
#include "summaries/local_llm.h"
#include "summaries/prompts.h"

namespace pv = parlavine::summaries;

namespace {

constexpr const char* kPlainTemplate = "chatml";

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "summaries_bench: %s\n", why.c_str());
  std::exit(1);
}

template <typename T>
T must(parlavine::Result<T> r, const char* what) {
  if (!r) fail(std::string(what) + ": " + r.error().text);
  return std::move(r).value();
}

// A transcript of turn lines whose token count is as close to `target` from below as words allow.
std::string transcript_of(const pv::LocalModel& model, std::size_t target) {
  static const char* kWords[] = {"we",     "agreed", "to",    "meet",  "on",     "Monday", "about",  "the",
                                 "salary", "of",     "87,500", "and",   "notice", "period", "three", "months"};
  std::vector<std::string> words;
  for (std::size_t i = 0; i < target * 2; ++i) words.push_back(kWords[i % 16]);
  auto build = [&](std::size_t n) {
    std::string t;
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 40 == 0) t += (i ? "\n" : "") + std::string("**[") + std::to_string(i / 40 % 60) + ":00] Ann:**";
      t += " " + words[i];
    }
    return t + "\n";
  };
  std::size_t lo = 0, hi = words.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi + 1) / 2;
    if (must(pv::count_tokens(model, build(mid)), "count") <= target)
      lo = mid;
    else
      hi = mid - 1;
  }
  return build(lo);
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string model_path;
  int threads = parlavine::models::thread_count();
  std::size_t prompt_tokens = 512;
  bool summary = true;
  bool q8_cache = false;
  std::string prompt_out;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--model" && i + 1 < argc) model_path = argv[++i];
    else if (a == "--threads" && i + 1 < argc) threads = std::atoi(argv[++i]);
    else if (a == "--prompt-tokens" && i + 1 < argc) prompt_tokens = std::strtoul(argv[++i], nullptr, 10);
    else if (a == "--no-summary") summary = false;
    else if (a == "--cache" && i + 1 < argc) {
      std::string c = argv[++i];
      if (c != "f16" && c != "q8_0") fail("--cache takes f16 or q8_0");
      q8_cache = c == "q8_0";
    } else if (a == "--prompt-out" && i + 1 < argc) prompt_out = argv[++i];
    else fail("unknown argument " + a);
  }
  if (model_path.empty()) fail("--model is required");

  auto backend = must(pv::acquire_backend(), "back end");
  auto model = must(pv::load_local_model(backend, model_path), "model");
  nlohmann::ordered_json out;
  out["model"] = model_path;
  out["threads"] = threads;

  {
    pv::ContextSettings s = pv::rewrite_context_settings(threads);
    s.n_ctx = static_cast<std::uint32_t>(prompt_tokens + pv::kMaxAnswerTokens + 256);
    if (q8_cache) {
      s.type_k = pv::summary_context_settings(threads).type_k;
      s.type_v = pv::summary_context_settings(threads).type_v;
    }
    out["cache"] = q8_cache ? "q8_0" : "f16";
    out["n_ctx"] = s.n_ctx;
    out["n_batch"] = s.n_batch;
    auto ctx = must(pv::create_local_context(model, s), "context");
    std::string prompt = transcript_of(model, prompt_tokens - 10);  // the chat template adds a few
    if (!prompt_out.empty()) {
      std::ofstream f(prompt_out, std::ios::binary);
      f << prompt;
      if (!f) fail("cannot write " + prompt_out);
    }
    pv::GenerationStats st;
    // The first run pays for page-ins and buffers.
    (void)must(pv::generate_local(ctx, prompt, &st, kPlainTemplate), "warm-up");
    (void)must(pv::generate_local(ctx, prompt, &st, kPlainTemplate), "generate");
    out["prompt_tokens"] = st.prompt_tokens;
    out["prompt_tokens_per_s"] = st.prompt_tokens / (st.prompt_ms / 1000.0);
    out["generated_tokens"] = st.generated_tokens;
    out["generated_tokens_per_s"] = st.generated_tokens / (st.generate_ms / 1000.0);
  }

  if (summary) {
    // The summary context; models whose heads can't hold Q8_0 caches (the tiny fixture) keep the default.
    pv::ContextSettings s = pv::summary_context_settings(threads);
    auto ctx = pv::create_local_context(model, s);
    if (!ctx) {
      s.type_k.reset();
      s.type_v.reset();
      ctx = pv::create_local_context(model, s);
      out["summary_cache"] = "default (Q8_0 not supported by this model)";
    } else {
      out["summary_cache"] = "q8_0";
    }
    auto context = must(std::move(ctx), "summary context");
    for (std::size_t extra : {std::size_t{0}, std::size_t{1}}) {
      std::string transcript = transcript_of(model, pv::kSummaryTokenBudget + extra * 40);
      std::size_t tokens = must(pv::count_tokens(model, transcript), "count");
      parlavine::shell::FakeShell app("/tmp/pv-summaries-bench");
      auto start = std::chrono::steady_clock::now();
      pv::SummaryModel runner{[&](std::string_view t) { return pv::count_tokens(model, t); },
                              [&](std::string_view p) { return pv::generate_local(context, p, nullptr, kPlainTemplate); }};
      auto r = pv::summarize_with(runner, transcript, parlavine::kLanguages[0], app);
      double secs = seconds_since(start);
      std::size_t parts = 0;
      for (auto& e : app.events())
        if (std::string(e.payload["detail"]).rfind("part ", 0) == 0) ++parts;
      nlohmann::ordered_json row;
      row["transcript_tokens"] = tokens;
      row["parts"] = parts;
      row["seconds"] = secs;
      row["ok"] = r.ok();
      if (!r) row["error"] = r.error().text;
      out[extra ? "summary_over_budget" : "summary_at_budget"] = row;
    }
  }
  std::printf("%s\n", out.dump(2).c_str());
  return 0;
}
