#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "compat/display_mode.h"
#include "compat/engine_module_constants.h"
#include "core/log_writer.h"
#include "host/dock_session.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/font_catalogue.h"
#include "platform/locale_probe.h"
#include "platform/main_display.h"

namespace qelvan {

class ProcessControl;
class ProcessTable;
class RunningApplications;

// The engine's executables.
struct EngineTools {
    std::filesystem::path wine;                     // the loader that runs a Windows program
    std::optional<std::filesystem::path> wineboot;  // absent: "wineboot.exe" goes through `wine`
    std::filesystem::path binDirectory;             // the directory of `wine`
};

// The host services a Launcher works with, passed in so that tests can substitute them (or
// wrap the host's own to inject faults). Every absent entry is replaced by the host's own when
// the Launcher is constructed, in one place.
struct HostServices {
    FileSystem* files = nullptr;
    const FontCatalogue* fonts = nullptr;
    std::function<std::optional<DisplayModeSize>()> mainDisplayMode;
    const ProcessTable* processes = nullptr;
    const ProcessControl* control = nullptr;
    const RunningApplications* applications = nullptr;
    // The running system's major version, as the runtime check wants it.
    std::function<int()> systemMajorVersion;
    // The engine build the DLL modules support.
    const EngineModuleConstants* engineConstants = nullptr;
    // The machine's serial for the BIOS mapping.
    std::function<std::optional<std::string>()> platformSerial;
    // Whether a locale loads in the environment Wine gets.
    const LocaleProbe* localeProbe = nullptr;
};

// The host's own services that a Launcher made for the entries its caller left absent.
struct OwnedHostServices;

// The one configuration and control object of a launcher run. Construction settles every
// path, switch and the Wine environment; the bootstrap and the tool runner work from them.
class Launcher {
public:
    // Fails with the first configuration error (LauncherError) or platform error; leaves at
    // most the log directory and its file behind.
    Launcher(const Bundle& bundle, const Environment& processEnvironment, const HostServices& services);
    ~Launcher();

    std::filesystem::path bundleDirectory;
    std::filesystem::path resources;
    std::filesystem::path seedB;
    std::filesystem::path engineRoot;
    std::filesystem::path supportRoot;
    std::filesystem::path prefix;
    std::string windowsSubdirectory;
    std::unique_ptr<LogWriter> log;
    EngineTools tools;
    Environment environment;  // the Wine environment; the bootstrap appends DLL overrides
    double displayScale = 1.0;
    std::optional<std::string> chineseFamily;
    std::optional<DisplayMode> forcedDisplayMode;

    // The validated relative path under `key`, or `fallback` when the key is absent or not a
    // string. Empty, absolute and ".."-containing values fail with the key's configuration error.
    static std::string bundleRelativeSubpath(const InfoDictionary& info, const std::string& key,
                                             const std::string& fallback);
    static EngineTools findEngineTools(FileSystem& files, const std::filesystem::path& root);
    // Pixels per point of a display mode; 1.0 without a mode or with a point width below 1.
    static double displayScaleOf(const std::optional<DisplayModeSize>& mode);

    // Runs one engine program against a prefix and waits for it; returns its termination status.
    std::int32_t run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::optional<std::filesystem::path>& prefixDirectory = std::nullopt);
    // How long each step of stopPrefixServer may take.
    static constexpr std::chrono::milliseconds kServerStopStepLimit{5000};
    // "wineserver -k" then "-w" for the prefix, each within `stepLimit`. The limit is a
    // parameter so that tests of the time-out need not wait it out.
    void stopPrefixServer(const std::filesystem::path& prefixDirectory,
                          std::chrono::milliseconds stepLimit = kServerStopStepLimit);
    // Creates the prefix atomically when nothing is at `prefix`. Call with the prefix lock held.
    void initializePrefixIfNeeded();
    // Removes what interrupted earlier runs left in the support directory and the prefix: whole
    // temporary prefixes (after ending their processes) and the temporaries of atomic writes
    // beside the files the launcher manages. Call with the prefix lock held.
    void removeStaleTemporaries();
    // The whole preparation of the prefix, under the prefix lock.
    void bootstrapOnly();

    // The dock session every later Wine process of this launcher goes through; absent until
    // enableDockIntegration. Shared with the application, which keeps it for the whole run; it
    // uses the launcher's host services, so it is cleaned up with the launcher and must not be
    // used after it.
    std::shared_ptr<DockSession> dockSession;
    // Creates a new dock session (the bridge beside the resources, in Contents/Frameworks) and
    // keeps it in `dockSession`; on failure `dockSession` keeps its previous value.
    std::shared_ptr<DockSession> enableDockIntegration();
    // The bootstrap, then the client's updater under the engine (through the dock session
    // when there is one), its output in the launch log. Returns once the updater runs; `onExit`
    // gets its status on another thread. Fails with the bootstrap's errors, updaterMissing or
    // the launch error.
    std::unique_ptr<WatchedChildProcess> startClient(WatchedChildProcess::TerminationHandler onExit);
    // The client updater's path inside the prefix.
    std::filesystem::path clientUpdater() const;
    // Stops the prefix's Wine server once nothing but Wine's idle helpers use the prefix,
    // trying for about a second; true when it was stopped. Never fails.
    bool stopIdlePrefixAfterClientExit();

private:
    void appendDLLOverride(const std::string& entry);
    // Stops a temporary prefix's server and ends every process still working in it.
    void endTemporaryPrefix(const std::filesystem::path& temporary);
    FileSystem& files() const { return *services_.files; }
    bool moduleSwitch(const std::string& key, const std::string& variable) const;

    InfoDictionary info_;
    // Declared before services_, which points into it.
    std::unique_ptr<OwnedHostServices> owned_;
    HostServices services_;
    std::filesystem::path home_;
    // The launcher's own environment, for the runtime check helper.
    Environment processEnvironment_;
};

}  // namespace qelvan
