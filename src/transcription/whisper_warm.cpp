// whisper-warm: the dictation's engine process. It loads one model once and then takes one run after
// another, each given the argument list a whisper-cli run would get; a run reads the same audio, sets the
// same decoding parameters, writes the same <output-file>.json and ends with the same exit code and error
// text as that whisper-cli run, from a fresh decoder state (nothing carries over between runs).
//   whisper-warm --serve --model MODEL
// One line each way on standard input and output:
//   start:   "ready" once the model is loaded; a model that does not load ends the program as whisper-cli
//            ends (exit code 3, "error: failed to initialize whisper context")
//   request: a JSON array of whisper-cli arguments
//   reply:   {"exit": N, "stderr": TEXT} once the run is over (N is whisper-cli's exit code)
// The end of standard input ends the program.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <common-whisper.h>
#include <ggml-backend.h>
#include <whisper.h>

#include "transcription/cli_decoding.h"

namespace {

using parlavine::transcription::cli_decoding;
using parlavine::transcription::parse_cli_arguments;
using parlavine::transcription::Reply;
using parlavine::transcription::RunParams;

struct ContextFree {
  void operator()(whisper_context* c) const { whisper_free(c); }
};
struct StateFree {
  void operator()(whisper_state* s) const { whisper_free_state(s); }
};
using ContextPtr = std::unique_ptr<whisper_context, ContextFree>;
using StatePtr = std::unique_ptr<whisper_state, StateFree>;

void no_log(ggml_log_level, const char*, void*) {}

// whisper-cli's escaping of JSON strings: quotes and backslashes only.
std::string escaped(const char* text) {
  std::string out;
  for (const char* c = text ? text : ""; *c; ++c) {
    if (*c == '"' || *c == '\\') out += '\\';
    out += *c;
  }
  return out;
}

// The members of whisper-cli's JSON output that describe the result.
bool write_json(whisper_context* ctx, whisper_state* state, const std::string& path, const RunParams& p) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::string out = "{\n\t\"params\": {\n\t\t\"language\": \"" + escaped(p.language.c_str()) +
                    "\"\n\t},\n\t\"result\": {\n\t\t\"language\": \"" +
                    escaped(whisper_lang_str(whisper_full_lang_id_from_state(state))) +
                    "\"\n\t},\n\t\"transcription\": [\n";
  const int n = whisper_full_n_segments_from_state(state);
  for (int i = 0; i < n; ++i) {
    int64_t t0 = whisper_full_get_segment_t0_from_state(state, i), t1 = whisper_full_get_segment_t1_from_state(state, i);
    out += "\t\t{\n\t\t\t\"offsets\": {\n\t\t\t\t\"from\": " + std::to_string(t0 * 10) + ",\n\t\t\t\t\"to\": " +
           std::to_string(t1 * 10) + "\n\t\t\t},\n\t\t\t\"text\": \"" +
           escaped(whisper_full_get_segment_text_from_state(state, i)) + "\"\n\t\t}" + (i + 1 < n ? ",\n" : "\n");
  }
  out += "\t]\n}\n";
  (void)ctx;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

// One run as whisper-cli main() runs it for one input file.
Reply run(whisper_context* ctx, StatePtr state, const std::vector<std::string>& args, const char* self) {
  RunParams p;
  Reply reply;
  if (!parse_cli_arguments(args, p, reply)) return reply;
  std::vector<std::string> inputs;
  for (const std::string& in : p.inputs) {
    if (in != "-" && access(in.c_str(), F_OK) != 0) {
      reply.stderr_text += "error: input file not found '" + in + "'\n";
      continue;
    }
    inputs.push_back(in);
  }
  if (inputs.empty()) {
    reply.stderr_text += "error: no input files specified\n";
    reply.exit = 2;
    return reply;
  }
  if (p.language != "auto" && whisper_lang_id(p.language.c_str()) == -1) {
    reply.stderr_text += "error: unknown language '" + p.language + "'\n";
    return reply;
  }
  const std::string& input = inputs.front();
  std::vector<float> pcmf32;
  std::vector<std::vector<float>> pcmf32s;
  if (!read_audio_data(input, pcmf32, pcmf32s, false)) {
    reply.stderr_text += "error: failed to read audio file '" + input + "'\n";
    return reply;
  }
  if (!whisper_is_multilingual(ctx) && p.language != "en") {
    p.language = "en";
    reply.stderr_text += "main: WARNING: model is not multilingual, ignoring language and translation options\n";
  }

  const whisper_full_params w = cli_decoding(p);
  if (whisper_full_with_state(ctx, state.get(), w, pcmf32.data(), int(pcmf32.size())) != 0) {
    reply.stderr_text += std::string(self) + ": failed to process audio\n";
    reply.exit = 10;
    return reply;
  }
  if (p.output_json) {
    std::string out = (p.outputs.empty() ? input : p.outputs.front()) + ".json";
    if (!write_json(ctx, state.get(), out, p))
      reply.stderr_text += "open: failed to open '" + out + "' for writing\n";
  }
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  std::string model;
  bool serve = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--serve") serve = true;
    else if ((a == "--model" || a == "-m") && i + 1 < argc) model = argv[++i];
  }
  if (!serve || model.empty()) {
    std::fprintf(stderr, "usage: %s --serve --model MODEL\n", argv[0]);
    return 1;
  }
  // The replies own standard output: whatever the libraries print goes to standard error.
  FILE* replies = fdopen(dup(STDOUT_FILENO), "w");
  if (!replies) return 1;
  dup2(STDERR_FILENO, STDOUT_FILENO);

  ggml_backend_load_all();
  whisper_log_set(no_log, nullptr);
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = true;
  cparams.gpu_device = 0;
  if (const char* device = std::getenv("WHISPER_ARG_DEVICE")) cparams.gpu_device = std::atoi(device);
  cparams.flash_attn = true;
  ContextPtr ctx(whisper_init_from_file_with_params_no_state(model.c_str(), cparams));
  // The state for the next run is made ahead, while the program waits for it.
  StatePtr next(ctx ? whisper_init_state(ctx.get()) : nullptr);
  if (!ctx || !next) {
    std::fprintf(stderr, "error: failed to initialize whisper context\n");
    return 3;
  }
  std::fputs("ready\n", replies);
  std::fflush(replies);

  for (std::string line; std::getline(std::cin, line);) {
    Reply reply;
    try {
      auto request = nlohmann::json::parse(line);
      reply = run(ctx.get(), std::move(next), request.get<std::vector<std::string>>(), argv[0]);
    } catch (const std::exception& e) {
      reply = {1, std::string("error: unreadable request: ") + e.what() + "\n"};
    }
    std::string answer = nlohmann::json{{"exit", reply.exit}, {"stderr", reply.stderr_text}}.dump(
                             -1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    std::fputs(answer.c_str(), replies);
    std::fflush(replies);
    next.reset(whisper_init_state(ctx.get()));
    if (!next) {
      std::fprintf(stderr, "error: failed to initialize whisper context\n");
      return 3;
    }
  }
  return 0;
}
