#include "models/model_files.h"

#include <system_error>

#include "base/os_error.h"
#include "models/model_hosts.h"
#include "platform/shell/shell.h"

namespace parlavine::models {

namespace fs = std::filesystem;

ModelFile vad_model_file() {
  return {"ggml-silero-v5.1.2.bin", hub_url("/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin"), 885098,
          "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf"};
}

ModelFile small_model_file() {
  return {"ggml-small-q5_1.bin", hub_url("/ggerganov/whisper.cpp/resolve/main/ggml-small-q5_1.bin"), 190085487,
          "ae85e4a935d7a567bd102fe55afc16bb595bdb618e11b2fc7591bc08120411bb"};
}

ModelFile large_model_file() {
  return {"ggml-large-v3-turbo-q5_0.bin", hub_url("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"),
          574041195, "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"};
}

ModelFile summary_model_file() {
  return {kSummaryModelName,
          hub_url("/unsloth/Qwen3-4B-Instruct-2507-GGUF/resolve/main/Qwen3-4B-Instruct-2507-Q4_K_M.gguf"),
          2'497'281'120ULL, PARLAVINE_SUMMARY_MODEL_SHA256};
}

Result<fs::path> models_dir(shell::Shell& app) {
  fs::path dir = app.data_dir() / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec));
  return dir;
}

bool large_models_present(shell::Shell& app) {
  fs::path models = app.data_dir() / "models";
  std::error_code ec;
  return fs::exists(models / large_model_file().file_name, ec) && fs::exists(models / vad_model_file().file_name, ec);
}

bool small_model_present(shell::Shell& app) {
  std::error_code ec;
  return fs::exists(app.data_dir() / "models" / small_model_file().file_name, ec);
}

bool summary_model_present(shell::Shell& app) {
  std::error_code ec;
  return fs::exists(app.data_dir() / "models" / kSummaryModelName, ec);
}

}  // namespace parlavine::models
