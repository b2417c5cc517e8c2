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

// What make-bundle adds for Wine on Linux: LocaleCheck beside the executable, the host opener
// as the engine's xdg-open, the build's compiled locale (linked, not copied) and the X
// resources for text smoothing. makeTestBundle adds them.
void addHostIntegration(const TestBundle& bundle);

// Writes an XML property list holding `entries` inside its <dict>.
std::string infoPlist(const std::string& entries);

// The environment a test gives the launcher: isolatedEnvironment(`home`) with Wine's menu
// builder off (the launcher adds its own DLL overrides after it).
Environment launcherEnvironment(const fs::path& home);

struct LauncherRun {
    int status = -1;
    std::string standardError;
    // The launch log this run wrote in `home`'s default log directory; empty when it wrote none.
    std::string launchLog;
};
// Runs the launcher in launcherEnvironment(`home`) with `extra` on top, for at most
// kChildLimit (longer throws).
LauncherRun runLauncher(const fs::path& executable, const fs::path& home,
                        const std::vector<std::string>& arguments = {"--bootstrap-only"},
                        const Environment& extra = {});

// The default support directory and prefix for `home`.
fs::path supportRootFor(const fs::path& home);

}  // namespace qelvan::testing
