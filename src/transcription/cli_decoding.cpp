#include "transcription/cli_decoding.h"

#include <cctype>
#include <cfloat>
#include <exception>

namespace parlavine::transcription {

// Anything but the arguments of our runs is answered as whisper-cli answers an unknown argument (exit code
// 0, no result).
bool parse_cli_arguments(const std::vector<std::string>& args, RunParams& p, Reply& reply) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-" || a.empty() || a[0] != '-') {
      p.inputs.push_back(a);
      continue;
    }
    auto next = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
    const std::string* v = nullptr;
    bool takes_value = a == "-t" || a == "--threads" || a == "-ml" || a == "--max-len" || a == "-bo" ||
                       a == "--best-of" || a == "-bs" || a == "--beam-size" || a == "-ac" || a == "--audio-ctx" ||
                       a == "-l" || a == "--language" || a == "--prompt" || a == "-f" || a == "--file" ||
                       a == "-of" || a == "--output-file" || a == "-m" || a == "--model";
    if (takes_value && !(v = next())) {
      reply = {0, "error: argument " + a + " requires value\n"};
      return false;
    }
    try {
      if (a == "-t" || a == "--threads") p.n_threads = std::stoi(*v);
      else if (a == "-ml" || a == "--max-len") p.max_len = std::stoi(*v);
      else if (a == "-bo" || a == "--best-of") p.best_of = std::stoi(*v);
      else if (a == "-bs" || a == "--beam-size") p.beam_size = std::stoi(*v);
      else if (a == "-ac" || a == "--audio-ctx") p.audio_ctx = std::stoi(*v);
      else if (a == "-l" || a == "--language") {
        p.language = *v;
        for (char& c : p.language) c = char(std::tolower(static_cast<unsigned char>(c)));
      } else if (a == "--prompt") p.prompt = *v;
      else if (a == "-f" || a == "--file") p.inputs.push_back(*v);
      else if (a == "-of" || a == "--output-file") p.outputs.push_back(*v);
      else if (a == "-m" || a == "--model") continue;  // the model loaded at start
      else if (a == "-sow" || a == "--split-on-word") p.split_on_word = true;
      else if (a == "-oj" || a == "--output-json") p.output_json = true;
      else if (a == "-sns" || a == "--suppress-nst") p.suppress_nst = true;
      else if (a == "-np" || a == "--no-prints") continue;  // the log is always off
      else {
        reply = {0, "error: unknown argument: " + a + "\n"};
        return false;
      }
    } catch (const std::exception&) {
      // whisper-cli ends here with an uncaught exception.
      reply = {134, "terminate called after throwing an instance of 'std::invalid_argument'\n  what():  stoi\n"};
      return false;
    }
  }
  return true;
}

whisper_full_params cli_decoding(const RunParams& p) {
  whisper_full_params w = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  w.strategy = p.beam_size > 1 ? WHISPER_SAMPLING_BEAM_SEARCH : WHISPER_SAMPLING_GREEDY;
  w.print_realtime = false;
  w.print_progress = false;
  w.print_timestamps = true;
  w.print_special = false;
  w.translate = false;
  w.language = p.language.c_str();
  w.detect_language = false;
  w.n_threads = p.n_threads;
  w.offset_ms = 0;
  w.duration_ms = 0;
  w.token_timestamps = p.max_len > 0;
  w.thold_pt = 0.01f;
  w.max_len = p.max_len;
  w.split_on_word = p.split_on_word;
  w.audio_ctx = p.audio_ctx;
  w.debug_mode = false;
  w.tdrz_enable = false;
  w.suppress_regex = nullptr;
  w.initial_prompt = p.prompt.c_str();
  w.carry_initial_prompt = false;
  w.greedy.best_of = p.best_of;
  w.beam_search.beam_size = p.beam_size;
  w.temperature_inc = 0.2f;
  w.temperature = 0.0f;
  w.entropy_thold = 2.40f;
  w.logprob_thold = -1.00f;
  w.no_speech_thold = 0.6f;
  w.no_timestamps = false;
  w.suppress_nst = p.suppress_nst;
  w.vad = false;
  w.vad_model_path = "";
  w.vad_params.threshold = 0.5f;
  w.vad_params.min_speech_duration_ms = 250;
  w.vad_params.min_silence_duration_ms = 100;
  w.vad_params.max_speech_duration_s = FLT_MAX;
  w.vad_params.speech_pad_ms = 30;
  w.vad_params.samples_overlap = 0.1f;
  return w;
}

}  // namespace parlavine::transcription
