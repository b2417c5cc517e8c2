#pragma once

#include <filesystem>
#include <optional>

#include "platform/info_dictionary.h"

namespace qelvan {

// The application bundle the launcher runs from: "NAME.app/Contents/MacOS/<executable>".
struct Bundle {
    std::filesystem::path directory;                        // NAME.app
    std::optional<std::filesystem::path> resources;         // Contents/Resources, when it exists
    std::optional<std::filesystem::path> privateFrameworks; // Contents/Frameworks
    InfoDictionary info;                                    // Contents/Info.plist; empty when missing

    // The bundle around an executable, found from its real path (links resolved), so a bundle
    // that was moved or copied keeps working. A malformed Info.plist fails here.
    static Bundle containing(const std::filesystem::path& executable);
    // The bundle of the running executable (/proc/self/exe).
    static Bundle main();
};

}  // namespace qelvan
