#pragma once

#include <filesystem>

#include "compat/display_mode.h"
#include "platform/file_system.h"

namespace qelvan {

// The user's UI preferences, kept in "UISettings.json" in the support directory.
struct ClientUISettings {
    DisplayMode displayMode = DisplayMode::standard;
    bool chineseFont = true;

    // Creates the file with the defaults when nothing is there; otherwise decodes it (absent
    // or null keys take the defaults; an unknown display mode is an error). A file that
    // exists is never rewritten.
    static ClientUISettings load(FileSystem& files, const std::filesystem::path& file);
};

}  // namespace qelvan
