/*
 * Lays out a bundle, a prefix and a runtime directory on disk, starts the launcher in them, and
 * afterwards learns what happened from the files and processes it left. The constructor does all
 * the preparation and fills options_, which start() copies for each launch, so one object can
 * start several launchers sharing the same directories. The queries keep no results: they read the
 * logs, the error output, the JSON state or the process table anew on each call, so a test can
 * poll them.
 */
#include "support/demo_bundle_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "host/prefix_processes.h"
#include "platform/process_table.h"
#include <stdexcept>

namespace qelvan::testing {

// Newest means the greatest file name, not the latest modification time. A missing log directory
// sets ec and yields an empty string.
std::string newestLaunchLog(const fs::path& home) {
    fs::path newest;
    std::error_code ec;
    for (auto it = fs::directory_iterator(home / ".local/share/Logs/QelvanStudio", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        if (newest.empty() || it->path().filename() > newest.filename()) newest = it->path();
    return newest.empty() ? std::string() : readText(newest);
}

DemoBundleRun::DemoBundleRun(const fs::path& directory, const fs::path& home, const std::string& display)
    : home_(home) {
    bundle_ = makeTestBundle(directory);
    useSeed(windowsProgram("demo-autoupdate"));
    fs::create_directories(bundle_.app / "Contents/Frameworks");
    fs::copy_file(binaryDir() / "QelvanStudioDockBridge.so", bundle_.app / "Contents/Frameworks/QelvanStudioDockBridge.so",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(sourceDir() / "packaging/AppIcon.png", bundle_.resources() / "AppIcon.png",
                  fs::copy_options::overwrite_existing);
    prefix_ = supportRootFor(home) / "WinePrefix";
    copyPrefix(templatePrefix(), prefix_);
    // Shared by all launchers this object starts. XDG_RUNTIME_DIR must be accessible to its owner
    // alone, hence the replaced permissions.
    runtime_ = home.parent_path() / "runtime";
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);

    options_.executable = bundle_.executable;
    options_.environment = launcherEnvironment(home);
    options_.environment["DISPLAY"] = display;
    options_.environment["XDG_RUNTIME_DIR"] = runtime_.string();
    // A safety net only: the tests close the client themselves.
    options_.environment["QELVANSTUDIO_DEMO_CLOSE_AFTER"] = "45";
}

std::unique_ptr<TestChild> DemoBundleRun::start() const {
    ChildProcessOptions options = options_;
    // Appending keeps the output of earlier starts, and both streams share this one descriptor. It
    // is closed here whether or not the TestChild constructor throws.
    const int output = ::open(errorsFile().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (output < 0) throw std::runtime_error("cannot open " + errorsFile().string());
    options.standardOutput = output;
    options.standardError = output;
    try {
        auto child = std::make_unique<TestChild>(options);
        ::close(output);
        return child;
    } catch (...) {
        ::close(output);
        throw;
    }
}

std::string DemoBundleRun::errors() const { return fs::exists(errorsFile()) ? readText(errorsFile()) : std::string(); }

DemoBundleRun::~DemoBundleRun() {
    if (fs::exists(prefix_ / "system.reg")) stopWineServer(prefix_);
}

// Overwrites the file in the bundle, so it affects later starts; Seed/B must already exist, as
// copy_file creates no directories.
void DemoBundleRun::useSeed(const fs::path& program) const {
    fs::copy_file(program, bundle_.resources() / "Seed/B/autoupdate.exe", fs::copy_options::overwrite_existing);
}

std::string DemoBundleRun::logOf(pid_t pid) const {
    // The leading dash keeps pid 123 from matching a log ending in "-4123.log".
    const std::string ending = "-" + std::to_string(pid) + ".log";
    std::error_code ec;
    for (auto it = fs::directory_iterator(home_ / ".local/share/Logs/QelvanStudio", ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().ends_with(ending)) return readText(it->path());
    return {};
}

std::size_t DemoBundleRun::logCount(const std::string& text) const {
    const std::string whole = log();
    std::size_t count = 0;
    // Stepping by one character counts overlapping matches too: "aa" occurs twice in "aaa".
    for (auto at = whole.find(text); at != std::string::npos; at = whole.find(text, at + 1)) ++count;
    return count;
}

pid_t DemoBundleRun::mainClient() const {
    std::error_code ec;
    for (auto session = fs::directory_iterator(runtime_, ec); !ec && session != fs::directory_iterator();
         session.increment(ec)) {
        if (session->path().filename().string().rfind("qelvanstudio-dock-", 0) != 0) continue;
        // An error here ends only the inner loop, since session.increment(ec) sets ec afresh.
        for (auto file = fs::directory_iterator(session->path(), ec); !ec && file != fs::directory_iterator();
             file.increment(ec)) {
            if (file->path().extension() != ".json") continue;
            // With exceptions off, an incomplete file parses to a discarded value, which
            // is_object() turns away. A missing "pid" becomes null and fails the integer test.
            auto state = nlohmann::json::parse(readText(file->path()), nullptr, false);
            if (state.is_object() && state.value("mainClient", false) && state["pid"].is_number_integer())
                return state["pid"].get<pid_t>();
        }
    }
    return 0;
}

// File names only, in no particular order.
std::vector<std::string> DemoBundleRun::runtimeEntries() const {
    std::vector<std::string> entries;
    std::error_code ec;
    for (auto it = fs::directory_iterator(runtime_, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        entries.push_back(it->path().filename().string());
    return entries;
}

std::vector<std::int32_t> DemoBundleRun::prefixProcesses() const {
    auto table = makeProcessTable();
    return PrefixProcesses::find(hostFiles(), *table, prefix_);
}

}  // namespace qelvan::testing
