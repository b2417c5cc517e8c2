#pragma once

#include <string>
#include <string_view>

#include "platform/info_dictionary.h"

namespace qelvan {

// Versions of the bundle and of the releases in the update feed: decimal numbers joined by
// dots ("1", "1.10", "2.0.3"), compared numerically part by part with a missing part counting
// as 0, so "1.10" is newer than "1.9" and "1.0" equals "1".
struct BundleVersion {
    static bool isValid(std::string_view version);
    // Negative, zero or positive as `a` is older than, equal to or newer than `b`; both valid.
    static int compare(std::string_view a, std::string_view b);
    // The bundle's own version: "CFBundleShortVersionString", else "CFBundleVersion", when it
    // is a valid version; else "0", older than every release.
    static std::string of(const InfoDictionary& info);
};

}  // namespace qelvan
