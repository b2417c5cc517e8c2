#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/host_services.h"
#include "core/launch_configuration.h"
#include "core/launcher.h"
#include "platform/bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {

// A bundle laid out as the real one around an engine of shell scripts, for the tests of the
// launcher's own logic that need no real Wine; the user's home is in the same temporary
// directory.
struct FakeEngineBundle {
    struct Options {
        // The body of the engine's loader (Contents/Resources/WineEngine/bin/wine64).
        std::string loader = "exit 0";
        // The body of its server (bin/wineserver); absent: the engine has none.
        std::optional<std::string> server = std::nullopt;
        // Seed/B/autoupdate.exe, else only the Seed/B directory.
        bool updaterSeed = false;
        // The dock bridge in Contents/Frameworks (an empty file), and this build's runtime
        // check helper in Contents/Helpers.
        bool bridge = false;
        bool runtimeCheck = false;
    };

    // The loader's answer to "wineboot.exe": a minimal prefix with empty registry files.
    static const char* const kMinimalPrefixWineboot;

    FakeEngineBundle() : FakeEngineBundle(Options{}) {}
    explicit FakeEngineBundle(Options options);

    TempDir dir;
    fs::path app = dir / "QelvanStudio.app";
    fs::path resources = app / "Contents/Resources";
    fs::path engine = resources / "WineEngine";
    fs::path home = dir / "home";
    // The launcher's own environment: HOME and a PATH.
    Environment environment;
    // Information-dictionary entries of the bundle.
    std::map<std::string, InfoDictionary::Value> info;

    Bundle bundle() const;
    // The user's library directory below `home`.
    fs::path libraryDirectory() const { return home / ".local/share"; }
    LaunchConfiguration configuration() const;
    std::unique_ptr<Launcher> launcher(const HostServices& services) const;
    void writeLoader(const std::string& body) const;
    void writeServer(const std::string& body) const;
};

}  // namespace qelvan::testing
