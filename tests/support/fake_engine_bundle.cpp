/*
 * Lays out an application bundle in a temporary directory with shell scripts in place of the
 * engine's programs, then derives the launcher's inputs from it. The constructor writes the files;
 * the accessors build their results anew from the public fields, so changes to `environment` or
 * `info` count for later calls.
 */
#include "support/fake_engine_bundle.h"

namespace qelvan::testing {

// Meant to precede further script text: any other first argument falls through to what follows.
// The doubled backslash leaves \n for the shell's printf, while the plain one ends a script line.
const char* const FakeEngineBundle::kMinimalPrefixWineboot =
    "if [ \"$1\" = wineboot.exe ]; then\n"
    "  mkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n"
    "  printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/system.reg\"\n"
    "  printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/user.reg\"\n"
    "  exit 0\n"
    "fi\n";

FakeEngineBundle::FakeEngineBundle(Options options) {
    environment = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"}};
    // Created even without the updater, so a test can have a seed directory that lacks only the
    // file.
    fs::create_directories(resources / "Seed/B");
    if (options.updaterSeed) writeText(resources / "Seed/B/autoupdate.exe", "MZ updater");
    writeLoader(options.loader);
    if (options.server) writeServer(*options.server);
    if (options.bridge) {
        fs::create_directories(app / "Contents/Frameworks");
        writeText(app / "Contents/Frameworks/QelvanStudioDockBridge.so", "");
    }
    if (options.runtimeCheck) {
        const fs::path check = app / "Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck";
        fs::create_directories(check.parent_path());
        // copy_file creates no directories, hence the step before it. It carries the permissions
        // over, so the helper stays executable.
        fs::copy_file(runtimeCheckExecutable(), check);
    }
}

Bundle FakeEngineBundle::bundle() const {
    Bundle bundle;
    bundle.directory = app;
    bundle.resources = resources;
    bundle.privateFrameworks = app / "Contents/Frameworks";
    bundle.info = InfoDictionary(info);
    return bundle;
}

LaunchConfiguration FakeEngineBundle::configuration() const {
    return LaunchConfiguration::make(bundle(), environment, libraryDirectory());
}

std::unique_ptr<Launcher> FakeEngineBundle::launcher(const HostServices& services) const {
    return std::make_unique<Launcher>(configuration(), services);
}

void FakeEngineBundle::writeLoader(const std::string& body) const { writeScript(engine / "bin/wine64", body); }

void FakeEngineBundle::writeServer(const std::string& body) const { writeScript(engine / "bin/wineserver", body); }

}  // namespace qelvan::testing
