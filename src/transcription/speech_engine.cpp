#include "transcription/speech_engine.h"

#include <system_error>

#include "base/os_error.h"
#include "base/paths.h"
#include "platform/shell/shell.h"
#include "summaries/endpoints.h"

namespace parlavine::transcription {

namespace fs = std::filesystem;

summaries::ModelFile vad_model_file() {
  return {"ggml-silero-v5.1.2.bin", summaries::hub_url("/ggml-org/whisper-vad/resolve/main/ggml-silero-v5.1.2.bin"),
          885098, "29940d98d42b91fbd05ce489f3ecf7c72f0a42f027e4875919a28fb4c04ea2cf"};
}

summaries::ModelFile large_model_file() {
  return {"ggml-large-v3-turbo-q5_0.bin",
          summaries::hub_url("/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo-q5_0.bin"), 574041195,
          "394221709cd5ad1f40c46e6031ca61bce88931e6e088c188294c6d5a55ffa7e2"};
}

Result<fs::path> models_dir(shell::Shell& app) {
  fs::path dir = app.data_dir() / "models";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return make_error(os_error_text(ec));
  return dir;
}

Result<SpeechEnginePaths> ensure_speech_engine(shell::Shell& app) {
  PV_TRY(fs::path models, models_dir(app));
  const summaries::ModelFile vad = vad_model_file(), large = large_model_file();
  SpeechEnginePaths paths{models / large.file_name, models / vad.file_name,
                          app.resource_dir() / "whisper-engine" / "whisper-cli", models / "ggml-small-q5_1.bin"};
  std::error_code ec;
  if (!fs::exists(paths.engine, ec))
    return make_error("The speech engine is missing (" + paths::path_text(paths.engine) +
                      "). Please reinstall YAVO Parlavine.");
  constexpr const char* kStage = "downloading_transcription_model";
  PV_TRY_VOID(summaries::download_model(app, vad, paths.vad_model, kStage));
  PV_TRY_VOID(summaries::download_model(app, large, paths.large_model, kStage));
  fs::remove(models / "ggml-base.en.bin", ec);
  return paths;
}

}  // namespace parlavine::transcription
