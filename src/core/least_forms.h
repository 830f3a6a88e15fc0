// The answer of a command or service whose subsystem is not built yet (its least form).
#pragma once

namespace parlavine {

inline constexpr const char* kNotBuiltText = "This feature is not built yet";

}  // namespace parlavine
