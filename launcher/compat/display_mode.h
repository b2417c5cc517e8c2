#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qelvan {

enum class DisplayMode { automatic, retina, standard, legacy };

// Exact, case-sensitive: "auto", "retina", "standard", "legacy".
std::optional<DisplayMode> displayModeFromRawValue(std::string_view raw);
std::string rawValue(DisplayMode mode);

}  // namespace qelvan
