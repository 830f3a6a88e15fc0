#include "transcription/fixes.h"

namespace parlavine::transcription {

std::vector<FixPair> load_learned_fixes(shell::Shell& app) {
  auto settings = load_settings(app);
  if (!settings.ok()) return {};
  return std::move(settings.value().learned_fixes);
}

}  // namespace parlavine::transcription
