#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/child_process.h"

namespace qelvan::testing {

namespace fs = std::filesystem;

// A bundle laid out as scripts/make-bundle lays it out, made from this build's programs.
struct TestBundle {
    fs::path app;         // .../QelvanStudio.app
    fs::path executable;  // Contents/MacOS/QelvanStudioLauncher (a copy, not a link)
    fs::path resources() const { return app / "Contents/Resources"; }
    fs::path engine() const { return resources() / "WineEngine"; }
};

// `infoEntries` is placed inside the Info.plist's <dict>, e.g.
// "<key>QelvanStudioTrimWineMono</key><true/>". The engine is the relocated distribution Wine.
TestBundle makeTestBundle(const fs::path& directory, const std::string& infoEntries = "");

// Writes an XML property list holding `entries` inside its <dict>.
std::string infoPlist(const std::string& entries);

struct LauncherRun {
    int status = -1;
    std::string standardError;
};
// Runs the launcher with HOME=`home` (XDG variables removed) and `extra` on top of this
// process's environment.
LauncherRun runLauncher(const fs::path& executable, const fs::path& home,
                        const std::vector<std::string>& arguments = {"--bootstrap-only"},
                        const Environment& extra = {});

// The newest launch log under `home`'s default log directory; empty text when there is none.
std::string latestLaunchLog(const fs::path& home);

// The default support directory and prefix for `home`.
fs::path supportRootFor(const fs::path& home);

}  // namespace qelvan::testing
