/*
 * Derives a display plan from the user's settings, the display scale and the font found on the
 * host, and converts plans to and from JSON. The font file depends on the chosen font, so it is
 * looked up last. Decoding gives up on a wrongly typed field instead of dropping it, since a
 * damaged plan could otherwise pass for a different valid one.
 */
#include "compat/ui_plan.h"

#include <cstdint>

namespace qelvan {

namespace {

constexpr int standardDPI = 96;
constexpr int retinaDPI = 192;

std::optional<int> dpiFor(DisplayMode mode, double scale) {
    switch (mode) {
        case DisplayMode::legacy: return std::nullopt;
        case DisplayMode::retina: return retinaDPI;
        // A scale that is not a number compares false and so gets the standard DPI.
        case DisplayMode::automatic: return scale >= 1.5 ? retinaDPI : standardDPI;
        case DisplayMode::standard: return standardDPI;
    }
    // Reached only by a mode value outside the cases above.
    return standardDPI;
}

// An integer that fits an int; plans only ever hold small numbers.
std::optional<int> smallInteger(const nlohmann::json& value) {
    // The library also reports unsigned numbers as integers, so they are tested first; read as
    // signed, a huge one could turn negative. 2147483648 is one too large and gives nothing, as
    // does 2.0, which is a floating-point number.
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number <= static_cast<std::uint64_t>(INT32_MAX)) return static_cast<int>(number);
    } else if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number >= INT32_MIN && number <= INT32_MAX) return static_cast<int>(number);
    }
    return std::nullopt;
}

}  // namespace

UIPlan UIPlan::make(const ClientUISettings& settings, double scale,
                    const std::optional<std::string>& font, const HostDisplayFonts& fonts) {
    UIPlan plan;
    plan.schema = 2;
    plan.mode = settings.displayMode;
    plan.dpi = dpiFor(settings.displayMode, scale);
    // Legacy mode drops the font even when the setting is on.
    if (settings.chineseFont && settings.displayMode != DisplayMode::legacy) plan.font = font;
    if (plan.font) plan.fontFile = fonts.filename(*plan.font);
    return plan;
}

nlohmann::json toJson(const UIPlan& plan) {
    nlohmann::json json = {{"schema", plan.schema}, {"mode", rawValue(plan.mode)}};
    if (plan.dpi) json["dpi"] = *plan.dpi;
    if (plan.font) json["font"] = *plan.font;
    if (plan.fontFile) json["fontFile"] = *plan.fontFile;
    return json;
}

std::optional<UIPlan> uiPlanFromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto schema = value.find("schema");
    auto mode = value.find("mode");
    if (schema == value.end() || mode == value.end() || !mode->is_string()) return std::nullopt;
    auto schemaNumber = smallInteger(*schema);
    auto decodedMode = displayModeFromRawValue(mode->get<std::string>());
    if (!schemaNumber || !decodedMode) return std::nullopt;
    UIPlan plan;
    // Other schema numbers decode too, but such a plan never equals one from `make`, which sets 2.
    plan.schema = *schemaNumber;
    plan.mode = *decodedMode;

    if (auto dpi = value.find("dpi"); dpi != value.end() && !dpi->is_null()) {
        plan.dpi = smallInteger(*dpi);
        if (!plan.dpi) return std::nullopt;
    }
    // The pairs hold pointers into `plan`, so writing through `field` fills the plan itself.
    for (auto [key, field] : {std::pair{"font", &plan.font}, std::pair{"fontFile", &plan.fontFile}}) {
        auto it = value.find(key);
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) return std::nullopt;
        *field = it->get<std::string>();
    }
    return plan;
}

}  // namespace qelvan
