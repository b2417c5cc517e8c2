#pragma once

#include <filesystem>
#include <memory>

#include "platform/child_process.h"

namespace qelvan {

// Whether the locale an environment names (LC_ALL, LC_*, LANG) loads in a process that has
// exactly that environment, LOCPATH included: the C library reads them from the process's own
// environment, so only a process started with it can tell.
class LocaleProbe {
public:
    enum class Answer {
        utf8,            // it loads, with the UTF-8 character set
        otherCharacterSet,
        fails,           // it does not load; the process falls back to "C"
    };

    virtual ~LocaleProbe() = default;
    // Fails with an Error when no answer can be had (the check cannot start, or ends oddly).
    virtual Answer load(const Environment& environment) const = 0;
};

// The host's: the LocaleCheck program beside the running executable (Contents/MacOS in a
// bundle, the build directory for the tests), run with the environment and waited for.
std::unique_ptr<LocaleProbe> makeLocaleProbe();
// The same with the check program at `checkProgram`.
std::unique_ptr<LocaleProbe> makeLocaleProbe(const std::filesystem::path& checkProgram);

// The check program's file name.
inline constexpr const char* kLocaleCheckFileName = "LocaleCheck";

}  // namespace qelvan
