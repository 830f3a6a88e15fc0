#include "transcription/speech_engine.h"

#include <system_error>

#include "base/os_error.h"
#include "base/paths.h"
#include "platform/shell/shell.h"

namespace parlavine::transcription {

namespace fs = std::filesystem;

Result<SpeechEnginePaths> ensure_speech_engine(shell::Shell& app) {
  PV_TRY(fs::path models, models::models_dir(app));
  const models::ModelFile vad = models::vad_model_file(), large = models::large_model_file();
  SpeechEnginePaths paths{models / large.file_name, models / vad.file_name,
                          app.resource_dir() / "whisper-engine" / "whisper-cli", models / "ggml-small-q5_1.bin"};
  std::error_code ec;
  if (!fs::exists(paths.engine, ec))
    return make_error("The speech engine is missing (" + paths::path_text(paths.engine) +
                      "). Please reinstall YAVO Parlavine.");
  constexpr const char* kStage = "downloading_transcription_model";
  PV_TRY_VOID(models::download_model(app, vad, paths.vad_model, kStage));
  PV_TRY_VOID(models::download_model(app, large, paths.large_model, kStage));
  fs::remove(models / "ggml-base.en.bin", ec);
  return paths;
}

}  // namespace parlavine::transcription
