/*
 * Finds out whether a locale can be loaded by running a small program under the given environment
 * and reading its exit status, so this process's own locale is left alone. makeLocaleProbe picks
 * the program, load starts a fresh child on every call, and no answer is kept for the next one.
 */
#include <unistd.h>

#include <chrono>
#include <system_error>

#include "base/error.h"
#include "platform/locale_probe.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// Loading a locale takes milliseconds; a check still running after this is stuck somewhere.
constexpr std::chrono::seconds kCheckLimit{5};

class LocaleCheckProbe : public LocaleProbe {
public:
    explicit LocaleCheckProbe(fs::path program) : program_(std::move(program)) {}

    Answer load(const Environment& environment) const override {
        ChildProcessOptions options;
        options.executable = program_;
        options.environment = environment;
        options.nullOutput = true;
        auto child = ChildProcess::launch(options);
        if (!child->exitsWithin(kCheckLimit)) {
            child->terminate();
            // Waits even after terminating, so the child has ended before the error is thrown.
            child->waitUntilExit();
            throw Error(domains::launcher, 1, "区域设置检查超时：" + program_.string());
        }
        switch (child->terminationStatus()) {
            case 0:
                return Answer::utf8;
            case 80:
                return Answer::fails;
            case 81:
                return Answer::otherCharacterSet;
            // Another status says nothing about the locale, so it is thrown as an error and not
            // answered as fails.
            default:
                throw Error(domains::launcher, 1,
                            "区域设置检查异常结束（" + std::to_string(child->terminationStatus()) +
                                "）：" + program_.string());
        }
    }

private:
    fs::path program_;
};

}  // namespace

std::unique_ptr<LocaleProbe> makeLocaleProbe(const fs::path& checkProgram) {
    return std::make_unique<LocaleCheckProbe>(checkProgram);
}

std::unique_ptr<LocaleProbe> makeLocaleProbe() {
    std::error_code ec;
    // The link names the running program, so the check is looked for beside it, whatever the
    // working directory.
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return makeLocaleProbe(self.parent_path() / kLocaleCheckFileName);
}

}  // namespace qelvan
