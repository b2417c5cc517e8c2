#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/file_system.h"
#include "platform/font_catalogue.h"

namespace qelvan {

// How Wine smooths the Chinese UI font. Wine draws text monochrome at every size where the
// font's "gasp" table withholds grayscale, and grayscale is all it asks for unless the X
// resources (Xft.antialias, Xft.rgba) or the font configuration say otherwise; only smoothing
// per subpixel escapes that table. WenQuanYi Zen Hei withholds grayscale from 9 to 16 pixels
// per em, and its outlines drawn monochrome lose strokes at UI sizes ("示" comes out as "六").
// For such a family Wine's processes get XENVIRONMENT, naming a resource file of the bundle
// that asks for smoothing per subpixel; X merges that file over the desktop's own resources in
// those processes only, so the user's desktop stays as it is.
struct WineTextSmoothing {
    // Below the resources.
    static constexpr const char* kResourceFile = "WineText/subpixel.Xresources";
    // The UI's sizes, 9 to 12 points, in pixels per em at 96 and 192 dots per inch.
    static constexpr int kSmallestUISize = 12;
    static constexpr int kLargestUISize = 32;

    // XENVIRONMENT for Wine; absent: Wine keeps the desktop's smoothing.
    std::optional<std::filesystem::path> resourceFile;
    // For the launch log; absent when the family needs nothing.
    std::optional<std::string> description;

    // Looks at the file of the family's candidate font (HostDisplayFonts). Never fails: a font
    // that cannot be read needs nothing.
    static WineTextSmoothing choose(const std::filesystem::path& resources, const std::optional<std::string>& family,
                                    const FontCatalogue& fonts, FileSystem& files);
};

}  // namespace qelvan
