#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/font_catalogue.h"

namespace qelvan {

// Finds a Chinese UI font with TrueType or CFF outlines on the host.
class HostDisplayFonts {
public:
    struct Candidate {
        std::string postScriptName;
        std::string family;
    };
    // The table as the product defines it, followed by the usual Linux CJK families.
    static const std::vector<Candidate>& candidates();

    explicit HostDisplayFonts(const FontCatalogue& catalogue) : catalogue_(catalogue) {}

    // Family name of the first usable candidate.
    std::optional<std::string> chineseFamily() const;
    // File name (last component) of the font that holds the family's candidate.
    std::optional<std::string> filename(const std::string& family) const;
    // True when the first font of the file has a "glyf", "CFF " or "CFF2" table. Reads only
    // positions it has checked against the length.
    static bool hasReadableOutline(std::string_view bytes);

private:
    const FontCatalogue& catalogue_;
};

}  // namespace qelvan
