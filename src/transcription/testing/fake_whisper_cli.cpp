// A stand-in for whisper-cli in tests. It reads the plan file named by FAKE_WHISPER_PLAN (JSON):
//   "argv_file":   append the arguments, one per line, and then a line "--" per run
//   "path_file":   write the PATH it was given
//   "exit": N, "stderr": text, "sleep_ms": N, "spam_bytes": N (written to stdout and stderr first)
//   "signal": N    after everything else, kill itself with signal N instead of exiting
//   "result":      raw text written as <output-file>.json ("result_file": a file copied there)
//   "texts":       with "segments_from_audio", one text per sound burst of the --file audio, in order;
//                  the segment covers the burst's first 0.2 s (a burst ends after 0.3 s of zeros);
//                  "texts_by_run" gives a list per run instead
//   "languages":   language reported by run 1, 2, ... (the last repeats); counted in "counter_file"
// Given "--serve --model M" it speaks whisper-warm's protocol instead (warm_engine.h): "ready", then one
// run as above per request line, the plan read again for each, answered {"exit": N, "stderr": ""} (its
// standard error goes to the real one); "starts_file": append a line per start; "ready_sleep_ms": N before
// "ready" (a slow model load).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

namespace {

std::vector<int16_t> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<int16_t> s;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    s.push_back(int16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8)));
  return s;
}

std::optional<nlohmann::json> read_plan() {
  const char* plan_path = std::getenv("FAKE_WHISPER_PLAN");
  if (!plan_path) {
    std::fprintf(stderr, "no FAKE_WHISPER_PLAN\n");
    return std::nullopt;
  }
  return nlohmann::json::parse(std::ifstream(plan_path));
}

// One run with whisper-cli's arguments; answers its exit code.
int run(const nlohmann::json& plan, const std::vector<std::string>& args) {
  std::string out_base, file;
  for (size_t i = 0; i + 1 < args.size(); ++i) {
    if (args[i] == "--output-file") out_base = args[i + 1];
    if (args[i] == "--file") file = args[i + 1];
  }
  if (plan.contains("argv_file")) {
    std::ofstream a(plan["argv_file"].get<std::string>(), std::ios::app);
    for (const auto& s : args) a << s << "\n";
    a << "--\n";
  }
  if (plan.contains("path_file")) {
    const char* p = std::getenv("PATH");
    std::ofstream(plan["path_file"].get<std::string>()) << (p ? p : "");
  }
  int run = 1;
  if (plan.contains("counter_file")) {
    std::string cf = plan["counter_file"];
    std::ifstream(cf) >> run;
    if (run < 1) run = 1;
    std::ofstream(cf) << run + 1;
  }
  if (plan.contains("spam_bytes")) {
    std::string junk(plan["spam_bytes"].get<size_t>(), 'x');
    std::fwrite(junk.data(), 1, junk.size(), stdout);
    std::fwrite(junk.data(), 1, junk.size(), stderr);
    std::fputc('\n', stderr);
  }
  if (plan.contains("sleep_ms")) std::this_thread::sleep_for(std::chrono::milliseconds(plan["sleep_ms"].get<int>()));
  if (plan.contains("stderr")) std::fputs(plan["stderr"].get<std::string>().c_str(), stderr);
  if (plan.contains("result_file")) {
    std::ifstream in(plan["result_file"].get<std::string>(), std::ios::binary);
    std::ofstream(out_base + ".json", std::ios::binary) << in.rdbuf();
  } else if (plan.contains("result")) {
    std::ofstream(out_base + ".json") << plan["result"].get<std::string>();
  } else if (plan.value("segments_from_audio", false)) {
    std::vector<int16_t> s = read_wav(file);
    std::vector<std::string> texts = plan.value("texts", std::vector<std::string>{});
    if (plan.contains("texts_by_run")) {
      const auto& runs = plan["texts_by_run"];
      texts = runs[std::min<size_t>(size_t(run) - 1, runs.size() - 1)].get<std::vector<std::string>>();
    }
    nlohmann::json segs = nlohmann::json::array();
    size_t i = 0, n = 0;
    while (i < s.size()) {
      while (i < s.size() && s[i] == 0) ++i;
      if (i >= s.size()) break;
      size_t start = i, last = i, zeros = 0;
      while (i < s.size() && zeros < 4800) {
        if (s[i] != 0) {
          last = i;
          zeros = 0;
        } else {
          ++zeros;
        }
        ++i;
      }
      std::string text = n < texts.size() ? texts[n] : "words " + std::to_string(n);
      ++n;
      size_t to = std::min(last + 1, start + 3200);
      segs.push_back({{"offsets", {{"from", start / 16}, {"to", to / 16}}}, {"text", " " + text}});
    }
    std::vector<std::string> langs = plan.value("languages", std::vector<std::string>{"en"});
    std::string lang = langs.empty() ? "en" : langs[std::min<size_t>(size_t(run) - 1, langs.size() - 1)];
    nlohmann::json out = {{"result", {{"language", lang}}}, {"transcription", segs}};
    std::ofstream(out_base + ".json") << out.dump();
  }
  if (plan.contains("signal")) std::raise(plan["signal"].get<int>());
  return plan.value("exit", 0);
}

int serve(const std::vector<std::string>& args) {
  FILE* replies = fdopen(dup(STDOUT_FILENO), "w");
  dup2(STDERR_FILENO, STDOUT_FILENO);
  if (auto plan = read_plan()) {
    if (plan->contains("starts_file")) {
      std::ofstream starts((*plan)["starts_file"].get<std::string>(), std::ios::app);
      for (const auto& a : args) starts << a << " ";
      starts << "\n";
    }
    if (plan->contains("ready_sleep_ms"))
      std::this_thread::sleep_for(std::chrono::milliseconds((*plan)["ready_sleep_ms"].get<int>()));
  }
  std::fputs("ready\n", replies);
  std::fflush(replies);
  for (std::string line; std::getline(std::cin, line);) {
    auto plan = read_plan();
    int exit = plan ? run(*plan, nlohmann::json::parse(line).get<std::vector<std::string>>()) : 3;
    std::fflush(stdout);
    std::fflush(stderr);
    std::fputs((nlohmann::json{{"exit", exit}, {"stderr", ""}}.dump() + "\n").c_str(), replies);
    std::fflush(replies);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--serve") return serve(args);
  auto plan = read_plan();
  if (!plan) return 3;
  return run(*plan, args);
}
