#include "dictation/dictation.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <system_error>

#include "base/log.h"
#include "core/settings.h"
#include "models/model_files.h"
#include "platform/shell/shell.h"

namespace parlavine {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPillLabel = "dictation";
constexpr int kPillWidth = 260;
constexpr int kPillHeight = 64;
constexpr int kPillBottomGap = 70;  // logical pixels between the pill's lower edge and the monitor's

// The hidden pill: centred horizontally, just above the lower edge of the primary monitor (taskbar ignored).
shell::WindowOptions pill_window(const std::optional<shell::MonitorInfo>& monitor) {
  shell::WindowOptions o;
  o.label = kPillLabel;
  o.url = "dictation.html";
  o.title = "YAVO Parlavine dictation";
  o.width = kPillWidth;
  o.height = kPillHeight;
  if (monitor && monitor->scale > 0 && monitor->width_px > 0 && monitor->height_px > 0) {
    double s = monitor->scale;
    double x = (monitor->width_px / s - kPillWidth) * 0.5;
    double y = monitor->height_px / s - kPillHeight - kPillBottomGap;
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

void ensure_pill(shell::Shell& shell) {
  try {
    if (shell.window_exists(kPillLabel)) return;
    shell.create_window(pill_window(shell.primary_monitor()));
  } catch (const std::exception& e) {
    log_line(std::string("failed to create the dictation pill: ") + e.what());
  }
}

}  // namespace

Result<void> ensure_dictation_model(shell::Shell& app) {
  std::error_code ec;
  if (!fs::exists(app.resource_dir() / "whisper-engine" / "whisper-cli", ec))
    return make_error("The speech engine is missing. Please reinstall YAVO Parlavine.");
  PV_TRY(fs::path models, models::models_dir(app));
  const models::ModelFile vad = models::vad_model_file();
  return models::download_model(app, vad, models / vad.file_name, "downloading_dictation_model");
}

void setup_dictation(shell::Shell& shell) {
  auto settings = load_settings(shell);
  if (!settings.ok()) return;
  // The model warm-up and the keyboard listener join here when dictation is built.
  if (settings.value().dictation_enabled) ensure_pill(shell);
}

}  // namespace parlavine
