#include "dictation/dictation.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.h"
#include "base/unicode.h"
#include "core/settings.h"
#include "dictation/env.h"
#include "dictation/listener.h"
#include "models/model_files.h"
#include "platform/shell/shell.h"

namespace parlavine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPillLabel = "dictation";
constexpr int kPillWidth = 260;
constexpr int kPillHeight = 64;
constexpr int kPillBottomGap = 70;  // logical pixels between the pill's lower edge and the monitor's

}  // namespace

// The hidden pill: centred horizontally, just above the lower edge of the primary monitor (taskbar ignored),
// on that monitor wherever it sits in the desktop.
shell::WindowOptions pill_window(const std::optional<shell::MonitorInfo>& monitor) {
  shell::WindowOptions o;
  o.label = kPillLabel;
  o.url = "dictation.html";
  o.title = "YAVO Parlavine dictation";
  o.width = kPillWidth;
  o.height = kPillHeight;
  if (monitor && monitor->scale > 0 && monitor->width_px > 0 && monitor->height_px > 0) {
    double s = monitor->scale;
    double x = monitor->x_px / s + (monitor->width_px / s - kPillWidth) * 0.5;
    double y = monitor->y_px / s + monitor->height_px / s - kPillHeight - kPillBottomGap;
    o.x = static_cast<int>(std::lround(x));
    o.y = static_cast<int>(std::lround(y));
  } else {
    o.x = 600;
    o.y = 700;
  }
  o.visible = false;
  o.decorations = false;
  o.transparent = true;
  o.always_on_top = true;
  o.skip_taskbar = true;
  o.shadow = false;
  o.resizable = false;
  o.focus_on_show = false;
  return o;
}

namespace {

void ensure_pill(shell::Shell& shell) {
  try {
    if (shell.window_exists(kPillLabel)) return;
    shell.create_window(pill_window(shell.primary_monitor()));
  } catch (const std::exception& e) {
    log_line(std::string("failed to create the dictation pill: ") + e.what());
  }
}

}  // namespace

Result<transcription::SpeechEnginePaths> ensure_dictation_model(shell::Shell& app) {
  PV_TRY(fs::path models, models::models_dir(app));
  transcription::SpeechEnginePaths paths;
  paths.large_model = models / models::large_model_file().file_name;
  paths.vad_model = models / models::vad_model_file().file_name;
  paths.engine = app.resource_dir() / "whisper-engine" / "whisper-cli";
  paths.small_model = models / models::small_model_file().file_name;
  std::error_code ec;
  if (!fs::exists(paths.engine, ec)) return make_error("The speech engine is missing. Please reinstall YAVO Parlavine.");
  for (const models::ModelFile& model : {models::vad_model_file(), models::small_model_file()})
    PV_TRY_VOID(models::download_model(app, model, models / model.file_name, "downloading_dictation_model"));
  return paths;
}

std::string effective_shortcut(const std::string& stored) {
  return unicode::trim(stored).empty() ? std::string(dictation::kDefaultShortcut) : stored;
}

void setup_dictation(shell::Shell& shell) {
  auto settings = load_settings(shell);
  if (!settings.ok()) return;
  const Settings& s = settings.value();
  std::string shortcut = effective_shortcut(s.dictation_shortcut);
  if (const auto& warm_up = dictation::dictation_env().start_models_warmup) warm_up(shell);
  if (s.dictation_enabled) ensure_pill(shell);
  auto registered = dictation::register_shortcut(shell, s.dictation_enabled ? std::optional(shortcut) : std::nullopt);
  if (!registered) shell.emit("dictation-shortcut-error", registered.error().text);
}

}  // namespace parlavine
