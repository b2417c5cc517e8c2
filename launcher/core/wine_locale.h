#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/locale_probe.h"

namespace qelvan {

// The locale of Wine's processes. LANG and LC_ALL always name zh_CN.UTF-8, which makes Wine
// report code page 936 and zh-CN to Windows programs. Whether Wine can also convert Unix names
// (file names, the command line, the environment) depends on that locale loading: where it
// does not, the C library leaves Wine in "C", whose character set is ASCII, and every Chinese
// Unix name arrives garbled. Most Linux systems have no zh_CN.UTF-8 generated, so the bundle
// carries a compiled copy, named through LOCPATH for Wine's processes alone.
struct WineLocale {
    enum class Source { bundle, system, none };

    static constexpr const char* kName = "zh_CN.UTF-8";
    // Below the resources: the compiled locale is kDirectory/zh_CN.UTF-8 (LOCPATH=kDirectory).
    static constexpr const char* kDirectory = "WineLocale";
    // Below the resources: zh_CN.UTF-8 naming the system's own C.UTF-8 (links to where
    // distributions keep it), for a machine where no real zh_CN.UTF-8 loads. Wine then still
    // gets a UTF-8 character type instead of ASCII.
    static constexpr const char* kStandInDirectory = "WineLocale/stand-in";

    Source source = Source::none;
    // LOCPATH for Wine; absent: the variable stays as the launcher's environment has it.
    std::optional<std::string> locationPath;
    // Wine converts Unix names as UTF-8 (false also when it could not be checked).
    bool utf8 = false;
    // The launch log's line, "Wine locale source: ...".
    std::string description;

    // Tries the bundle's copy, then the system's own, then the stand-in, each in exactly the
    // environment Wine would get (`wineEnvironment` with LANG, LC_ALL and LOCPATH as tried).
    // Never fails: a probe that cannot answer leaves the bundle's copy in place, unchecked,
    // and says so.
    static WineLocale choose(const std::filesystem::path& resources, const Environment& wineEnvironment,
                             FileSystem& files, const LocaleProbe& probe);

    // LANG and LC_ALL, and LOCPATH when one was chosen.
    void applyTo(Environment& environment) const;
};

}  // namespace qelvan
