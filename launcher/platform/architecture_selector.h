#pragma once

#include <string>

namespace qelvan {

// Every engine program runs as x86-64 code through the architecture selector.
inline constexpr const char* kArchitectureSelector = "/usr/bin/setarch";
inline constexpr const char* kArchitectureOption = "x86_64";

}  // namespace qelvan
