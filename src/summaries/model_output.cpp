#include "summaries/model_output.h"

#include <cctype>

#include "base/unicode.h"

namespace parlavine::summaries {

std::string clean_model_output(std::string_view text_in) {
  std::string text(text_in);
  auto open = text.find("<think>");
  auto close = text.find("</think>");
  if (open != std::string::npos && close != std::string::npos && close > open)
    text = text.substr(0, open) + text.substr(close + 8);
  std::string trimmed(unicode::trim(text));
  if (trimmed.size() >= 6 && trimmed.rfind("```", 0) == 0 && trimmed.compare(trimmed.size() - 3, 3, "```") == 0) {
    std::string inner = trimmed.substr(3, trimmed.size() - 6);
    if (auto nl = inner.find('\n'); nl != std::string::npos) {
      std::string_view head = unicode::trim(std::string_view(inner).substr(0, nl));
      bool tag = true;
      for (char c : head)
        if (!std::isalnum(static_cast<unsigned char>(c))) tag = false;
      if (tag) inner = inner.substr(nl + 1);
    }
    return std::string(unicode::trim(inner));
  }
  return trimmed;
}

}  // namespace parlavine::summaries
