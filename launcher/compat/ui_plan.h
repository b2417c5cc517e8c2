#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "compat/client_ui_settings.h"
#include "compat/display_mode.h"
#include "compat/host_display_fonts.h"

namespace qelvan {

// The display profile the prefix should have: DPI and Retina mode, and the Chinese UI font.
struct UIPlan {
    int schema = 2;
    DisplayMode mode = DisplayMode::standard;
    // 96 or 192; absent leaves DPI and Retina mode at their values from before the launcher.
    std::optional<int> dpi;
    // Family of the Chinese UI font; absent leaves the font values as they were.
    std::optional<std::string> font;
    // File name (last component) of that font, for the font link.
    std::optional<std::string> fontFile;

    bool operator==(const UIPlan&) const = default;

    // The plan for the user's settings on a display of the given scale, with the host's
    // Chinese family when one was found. Asks `fonts` only for the family's file name.
    static UIPlan make(const ClientUISettings& settings, double scale,
                       const std::optional<std::string>& font, const HostDisplayFonts& fonts);
};

// {"schema": 2, "mode": "retina", "dpi": 192, "font": ..., "fontFile": ...}; the keys of absent
// fields are left out.
nlohmann::json toJson(const UIPlan& plan);
// Absent unless "schema" is an integer and "mode" a known mode; the optional keys may be absent
// or null but must otherwise have their types.
std::optional<UIPlan> uiPlanFromJson(const nlohmann::json& value);

}  // namespace qelvan
