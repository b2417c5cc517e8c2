/*
 * Decides whether the given font family needs subpixel smoothing in Wine. choose turns the family
 * into a font file, has its "gasp" table checked over the UI's sizes and, where grayscale is
 * withheld, names the bundle's resource file. The exits before that verdict return both fields
 * empty; a missing resource file still leaves a description for the log.
 */
#include "core/wine_text_smoothing.h"

#include "base/error.h"
#include "compat/font_gasp.h"
#include "compat/host_display_fonts.h"
#include "platform/mapped_file.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// The first candidate of the family decides; later ones are not tried. The PostScript name is
// compared again because a font catalogue may answer with a substitute, and judging that font's
// table would say nothing about this family.
std::optional<fs::path> fontFileOf(const std::string& family, const FontCatalogue& fonts) {
    for (const auto& candidate : HostDisplayFonts::candidates()) {
        if (candidate.family != family) continue;
        auto font = fonts.fontNamed(candidate.postScriptName);
        if (!font || font->postScriptName() != candidate.postScriptName) return std::nullopt;
        return font->fileLocation();
    }
    return std::nullopt;
}

}  // namespace

WineTextSmoothing WineTextSmoothing::choose(const fs::path& resources, const std::optional<std::string>& family,
                                            const FontCatalogue& fonts, FileSystem& files) {
    WineTextSmoothing smoothing;
    if (!family) return smoothing;
    auto file = fontFileOf(*family, fonts);
    if (!file) return smoothing;
    bool withheld = false;
    try {
        // Only the table directory and the small "gasp" table are touched, not the whole font.
        withheld = FontGasp::withholdsGrayscale(MappedFile::open(*file).bytes(), kSmallestUISize, kLargestUISize);
    } catch (const Error&) {
        return smoothing;
    }
    if (!withheld) return smoothing;
    const fs::path resourceFile = resources / kResourceFile;
    if (!files.exists(resourceFile)) {
        smoothing.description = "Wine text smoothing: " + *family +
                                " withholds grayscale at UI sizes and the bundle has no " + kResourceFile +
                                "; Wine draws it monochrome";
        return smoothing;
    }
    smoothing.resourceFile = resourceFile;
    smoothing.description = "Wine text smoothing: " + *family +
                            " withholds grayscale at UI sizes; Wine smooths text per subpixel (XENVIRONMENT=" +
                            resourceFile.string() + ")";
    return smoothing;
}

}  // namespace qelvan
