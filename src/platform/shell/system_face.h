// The face fontconfig draws for "system-ui", handed to the pages as the CSS custom property --system-face.
//
// WebKitGTK looks a family up once per size and weight of a page's first layout. "system-ui" goes to
// fontconfig as it is, and WebKit takes the answer only when it is the first face fontconfig prefers for it
// (Cantarell); anywhere else each of those lookups costs 2-3 ms of alias matching, misses, and the next family
// of the stack is looked up in turn. Asked by its own name, the face fontconfig does pick is found at once.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace parlavine::shell {

// The family fontconfig matches for "system-ui"; nullopt when fontconfig answers nothing.
std::optional<std::string> system_ui_family();

// `text` as a CSS string: double-quoted, with quotes, backslashes and control characters escaped.
std::string css_string(std::string_view text);

// The user style sheet that sets --system-face on the root element; empty without a family.
std::string system_face_style(const std::optional<std::string>& family);

}  // namespace parlavine::shell
