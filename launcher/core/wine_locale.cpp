/*
 * Settles which source of zh_CN.UTF-8 Wine gets by probing up to three environments in turn.
 * choose passes each directory of ours through unusable, probes what is left in the environment
 * tried builds, and stops at the first UTF-8 answer; the failures before it gather in `reasons`
 * and end up in the log description. The result is a plain value, which applyTo later writes into
 * Wine's environment.
 */
#include "core/wine_locale.h"

#include <vector>

#include "base/error.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// The environment comes in by value, so each attempt starts from the caller's unchanged one. The
// variables set here must match applyTo, or the probe would answer for an environment Wine does
// not get.
Environment tried(Environment environment, const std::optional<std::string>& locationPath) {
    environment["LANG"] = WineLocale::kName;
    environment["LC_ALL"] = WineLocale::kName;
    if (locationPath) environment["LOCPATH"] = *locationPath;
    return environment;
}

// Why a directory of ours could not be used; empty when it can be tried.
std::string unusable(FileSystem& files, const fs::path& directory) {
    // LOCPATH names the parent directory, so the locale has to lie in it under its own name.
    if (!files.exists(directory / WineLocale::kName)) return "has none";
    // LOCPATH is a colon-separated list.
    if (directory.string().find(':') != std::string::npos) return "its path holds a colon, which LOCPATH cannot carry";
    return {};
}

// Meant for answers other than utf8: whatever is not `fails` is worded as another character set.
std::string outcome(LocaleProbe::Answer answer) {
    return answer == LocaleProbe::Answer::fails ? "does not load" : "loads with another character set";
}

}  // namespace

WineLocale WineLocale::choose(const fs::path& resources, const Environment& wineEnvironment, FileSystem& files,
                              const LocaleProbe& probe) {
    WineLocale locale;
    const fs::path bundled = resources / kDirectory;
    const fs::path standIn = resources / kStandInDirectory;
    std::vector<std::string> reasons;
    try {
        std::string bundleProblem = unusable(files, bundled);
        if (bundleProblem.empty()) {
            auto answer = probe.load(tried(wineEnvironment, bundled.string()));
            if (answer == LocaleProbe::Answer::utf8) {
                locale.source = Source::bundle;
                locale.locationPath = bundled.string();
                locale.utf8 = true;
                locale.description = "Wine locale source: bundle (LOCPATH=" + bundled.string() + ")";
                return locale;
            }
            bundleProblem = outcome(answer);
        }
        reasons.push_back("bundle: " + bundleProblem);

        // With nullopt a LOCPATH the caller already has stays in force, so "system" includes a
        // user's own locale directory.
        auto system = probe.load(tried(wineEnvironment, std::nullopt));
        if (system == LocaleProbe::Answer::utf8) {
            locale.source = Source::system;
            locale.utf8 = true;
            locale.description = "Wine locale source: system (" + reasons.front() + ")";
            return locale;
        }
        reasons.push_back("system: " + outcome(system));

        locale.source = Source::none;
        std::string standInProblem = unusable(files, standIn);
        if (standInProblem.empty() &&
            probe.load(tried(wineEnvironment, standIn.string())) == LocaleProbe::Answer::utf8) {
            locale.locationPath = standIn.string();
            locale.utf8 = true;
            locale.description = "Wine locale source: none (" + reasons[0] + "; " + reasons[1] +
                                 "); C.UTF-8 stands in under that name, so Wine converts Unix names as UTF-8 "
                                 "(LOCPATH=" + standIn.string() + ")";
            return locale;
        }
        locale.description = "Wine locale source: none (" + reasons[0] + "; " + reasons[1] +
                             "; no C.UTF-8 to stand in); Wine converts Unix names as ASCII";
        return locale;
    } catch (const Error& error) {
        // No answer at all: what the bundle ships is the best guess, and the log says it is one.
        WineLocale guess;
        // Starting from a fresh value leaves utf8 false, since nothing was confirmed.
        if (unusable(files, bundled).empty()) {
            guess.source = Source::bundle;
            guess.locationPath = bundled.string();
            guess.description = "Wine locale source: bundle, unchecked (" + error.description() +
                                ") (LOCPATH=" + bundled.string() + ")";
        } else {
            guess.source = Source::system;
            guess.description = "Wine locale source: system, unchecked (" + error.description() + ")";
        }
        return guess;
    }
}

void WineLocale::applyTo(Environment& environment) const {
    environment["LANG"] = kName;
    environment["LC_ALL"] = kName;
    if (locationPath) environment["LOCPATH"] = *locationPath;
}

}  // namespace qelvan
