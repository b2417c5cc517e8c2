/*
 * Assembles an application bundle on disk from built programs and repository files, then runs its
 * launcher in an isolated environment and collects exit status, output and log. makeTestBundle()
 * lays out the directories, copies the programs, runs the relocation script on the engine and
 * finally adds the host integration. runLauncher() tells its own log from older ones by listing
 * the log directory before and after the run.
 */
#include "support/test_bundle.h"

#include <fcntl.h>
#include <unistd.h>

#include <set>
#include <stdexcept>

#include "support/test_support.h"

namespace qelvan::testing {

// `entries` goes in unescaped, so it has to be well-formed plist XML: key elements, each followed
// by its value.
std::string infoPlist(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n" +
           entries + "\n</dict>\n</plist>\n";
}

// copy_file throws when its target exists, so `directory` must not already hold a bundle made
// here.
TestBundle makeTestBundle(const fs::path& directory, const std::string& infoEntries) {
    TestBundle bundle;
    bundle.app = directory / "QelvanStudio.app";
    fs::path contents = bundle.app / "Contents";
    fs::create_directories(contents / "MacOS");
    fs::create_directories(contents / "Frameworks");
    fs::create_directories(contents / "Resources/Seed/B");
    fs::path helper = contents / "Helpers/运行环境检查.app/Contents/MacOS";
    fs::create_directories(helper);
    bundle.executable = contents / "MacOS/QelvanStudioLauncher";
    fs::copy_file(launcherExecutable(), bundle.executable);
    fs::copy_file(runtimeCheckExecutable(), helper / "RuntimeCheck");
    writeText(contents / "Info.plist", infoPlist(infoEntries));
    fs::copy_file(windowsProgram("autoupdate-placeholder"), contents / "Resources/Seed/B/autoupdate.exe");
    fs::path folderOpen = windowsProgram("qelvanstudio-folder-open");
    // This program is optional: without it the bundle simply lacks the FolderOpenCompatibility
    // directory.
    if (fs::exists(folderOpen)) {
        fs::create_directories(contents / "Resources/FolderOpenCompatibility");
        fs::copy_file(folderOpen, contents / "Resources/FolderOpenCompatibility/qelvanstudio-folder-open.exe");
    }
    ChildProcessOptions relocate;
    relocate.executable = sourceDir() / "scripts/relocate-engine";
    relocate.arguments = {bundle.engine().string()};
    relocate.environment = isolatedEnvironment(testHome());
    if (TestChild(relocate).waitUntilExit() != 0) throw std::runtime_error("relocate-engine failed");
    // Adds a file to the engine's lib/wine, which must exist by now, as copy_file creates no
    // parent directories.
    addHostIntegration(bundle);
    return bundle;
}

// Already called by makeTestBundle(); a second call on the same bundle throws at the first copy.
// The locale directory is linked, not copied, so the bundle depends on the original staying in
// place.
void addHostIntegration(const TestBundle& bundle) {
    fs::copy_file(localeCheckExecutable(), bundle.executable.parent_path() / "LocaleCheck");
    fs::copy_file(hostOpenerExecutable(), bundle.engine() / "lib/wine/xdg-open");
    fs::create_directory_symlink(wineLocaleDirectory(), bundle.resources() / "WineLocale");
    fs::create_directories(bundle.resources() / "WineText");
    fs::copy_file(sourceDir() / "packaging/WineText/subpixel.Xresources",
                  bundle.resources() / "WineText/subpixel.Xresources");
}

Environment launcherEnvironment(const fs::path& home) {
    Environment environment = isolatedEnvironment(home);
    environment["WINEDLLOVERRIDES"] = kMenuBuilderOff;
    return environment;
}

namespace {

// The launch logs in `home`'s default log directory.
std::set<fs::path> launchLogs(const fs::path& home) {
    std::set<fs::path> logs;
    // The error code keeps a missing log directory, as in a home never launched from, from
    // throwing: the iterator is then at its end and the set is empty.
    std::error_code ec;
    for (auto it = fs::directory_iterator(home / ".local/share/Logs/QelvanStudio", ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        logs.insert(it->path());
    return logs;
}

}  // namespace

LauncherRun runLauncher(const fs::path& executable, const fs::path& home,
                        const std::vector<std::string>& arguments, const Environment& extra) {
    // Has to be taken before the launcher starts, or its log would count as an old one.
    const std::set<fs::path> before = launchLogs(home);
    TempDir scratch;
    fs::path errors = scratch / "stderr";
    int fd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = arguments;
    options.environment = launcherEnvironment(home);
    // Applied last, so `extra` can override any default, WINEDLLOVERRIDES included.
    for (const auto& [name, value] : extra) options.environment[name] = value;
    // Both streams share one descriptor, so `standardError` of the result also holds standard
    // output, in the order written.
    options.standardError = fd;
    options.standardOutput = fd;
    LauncherRun run;
    TestChild child(options);
    ::close(fd);
    run.status = child.waitUntilExit();
    // Read only after the exit, when the launcher has written its output. If no new log appeared,
    // `launchLog` keeps its initial value; if several did, the last in path order wins, so runs
    // that share a home should not overlap.
    run.standardError = readText(errors);
    // Each run writes a log of its own (its name holds the process id), so the new one is this run's.
    for (const auto& log : launchLogs(home))
        if (!before.count(log)) run.launchLog = readText(log);
    return run;
}

fs::path supportRootFor(const fs::path& home) {
    return home / ".local/share/Application Support/QelvanStudio/TestVerX64";
}

}  // namespace qelvan::testing
