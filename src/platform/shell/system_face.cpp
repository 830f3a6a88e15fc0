#include "platform/shell/system_face.h"

#include <cstdio>
#include <memory>

#include <fontconfig/fontconfig.h>

namespace parlavine::shell {

std::optional<std::string> system_ui_family() {
  if (!FcInit()) return std::nullopt;
  // The family as WebKit asks for it (a name to parse would read "system-ui" as family "system", size "ui").
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
  if (!pattern || !FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>("system-ui")))
    return std::nullopt;
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> match(FcFontMatch(nullptr, pattern.get(), &result),
                                                                FcPatternDestroy);
  FcChar8* family = nullptr;
  if (!match || FcPatternGetString(match.get(), FC_FAMILY, 0, &family) != FcResultMatch || !family || !*family)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(family));
}

std::string css_string(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%x ", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string system_face_style(const std::optional<std::string>& family) {
  if (!family) return {};
  return ":root { --system-face: " + css_string(*family) + "; }";
}

}  // namespace parlavine::shell
