#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/log_writer.h"
#include "core/wine_locale.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/font_catalogue.h"

namespace qelvan {

// What the Wine environment needs on this platform beside the variables the launcher always
// sets: a zh_CN.UTF-8 that really loads (WineLocale), smoothing the Chinese font can be drawn
// whole with (WineTextSmoothing), and the record that gives host programs the user's own
// environment back (HostEnvironment).
struct WineEnvironmentAdditions {
    struct Inputs {
        const std::filesystem::path& resources;
        // The launcher's own environment.
        const Environment& processEnvironment;
        const std::optional<std::string>& chineseFamily;
        const FontCatalogue& fonts;
        FileSystem& files;
    };

    // Sets LANG and LC_ALL to zh_CN.UTF-8 and logs "Wine locale fixed: ...", then what makes
    // `locale` (WineLocale::choose for this environment) load, LOCPATH, with the line "Wine
    // locale source: ...", XENVIRONMENT with its line when the font needs it, and the host
    // record. Never fails.
    static void apply(Environment& environment, const WineLocale& locale, const Inputs& inputs,
                      const LogWriter& log);
};

}  // namespace qelvan
