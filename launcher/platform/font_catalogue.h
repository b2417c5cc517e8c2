#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelvan {

// The host's installed fonts, as far as the launcher asks about them.
class FontCatalogue {
public:
    class Font {
    public:
        virtual ~Font() = default;
        // The PostScript name of the font actually obtained (a substitute has another name).
        virtual std::string postScriptName() const = 0;
        // Glyph numbers for UTF-16 code units, 0 for a missing glyph; absent when the lookup
        // itself fails.
        virtual std::optional<std::vector<unsigned>> glyphs(const std::u16string& units) const = 0;
        // Where the font's file is; absent when it has none.
        virtual std::optional<std::filesystem::path> fileLocation() const = 0;
    };

    virtual ~FontCatalogue() = default;
    // Opens a font by PostScript name at 14 points; the catalogue may hand back a substitute.
    // Absent only when the catalogue has no font at all.
    virtual std::unique_ptr<Font> fontNamed(const std::string& postScriptName) const = 0;
};

}  // namespace qelvan
