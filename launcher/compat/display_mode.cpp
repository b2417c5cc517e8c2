#include "compat/display_mode.h"

namespace qelvan {

std::optional<DisplayMode> displayModeFromRawValue(std::string_view raw) {
    if (raw == "auto") return DisplayMode::automatic;
    if (raw == "retina") return DisplayMode::retina;
    if (raw == "standard") return DisplayMode::standard;
    if (raw == "legacy") return DisplayMode::legacy;
    return std::nullopt;
}

std::string rawValue(DisplayMode mode) {
    switch (mode) {
        case DisplayMode::automatic: return "auto";
        case DisplayMode::retina: return "retina";
        case DisplayMode::standard: return "standard";
        case DisplayMode::legacy: return "legacy";
    }
    return "standard";
}

}  // namespace qelvan
