#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/error.h"
#include "session/application_shell.h"
#include "session/client_run.h"
#include "session/mac_updater.h"
#include "session/main_thread.h"
#include "session/rosetta_installation_monitor.h"
#include "platform/child_process.h"
#include "platform/info_dictionary.h"

namespace qelvan {

// Whether the client session has ended: sticky sight of a client, and since when the session
// has been empty.
struct DockLifetime {
    bool sawClient = false;
    std::optional<double> emptySince;
};

// The launcher in application mode: start-up (configuration, runtime check and the offer to
// install the runtime), the client start, the 0.2-second refresh that follows the client's
// processes until the last has gone, the tray icon's "show" and the quit rules. Every use of the
// desktop goes through the shell, every timer and hop to the main thread through `mainThread`;
// blocking work runs on threads of its own and comes back through the main thread, holding the
// delegate weakly. Used on the main thread only.
class DockApplicationDelegate : public std::enable_shared_from_this<DockApplicationDelegate> {
public:
    struct Services {
        ApplicationShell* shell = nullptr;
        MainThread* mainThread = nullptr;
        // A clock that never jumps, in seconds.
        std::function<double()> now;
        // Configures the launcher (throws its configuration errors).
        std::function<std::unique_ptr<ClientRun>()> makeLauncher;
        // The blocking start-up runtime check.
        std::function<RosettaSupport::Status()> runtimeCheck;
        // The monitor's probe while the runtime is being installed.
        RosettaInstallationMonitor::Probe runtimeProbe;
        // The bundle's information dictionary and the launcher's own environment.
        InfoDictionary info;
        Environment environment;
        MacUpdater::FrameworkFactory updateFramework;
    };

    static std::shared_ptr<DockApplicationDelegate> make(Services services);
    ~DockApplicationDelegate();

    // "CFBundleDisplayName" when it is a string, else "QelvanStudio".
    static std::string displayName(const InfoDictionary& info);

    // Application lifecycle.
    void beginStartup();
    void completeLaunch(const std::string& reason);
    void failStartup(const Error& error);
    void startWine();
    void refresh();
    void showClient();
    bool shouldHandleReopen();
    void didBecomeActive();
    void didFinishLaunching();
    enum class TerminateReply { now, cancel };
    TerminateReply shouldTerminate();
    void willTerminate();

    // Runtime installation.
    void checkRuntime();
    void openRosettaInstaller();
    void closeRuntimeProgress();
    // The runtime window's close button: terminates instead; the window does not close itself.
    bool runtimeWindowShouldClose();

    // State, for the shell and for tests.
    bool startupComplete() const { return startupComplete_; }
    bool startupFailed() const { return startupFailed_; }
    bool allowTermination() const { return allowTermination_; }
    bool wineStarted() const { return wineStarted_; }
    const std::optional<std::int32_t>& updaterExit() const { return updaterExit_; }
    const DockLifetime& lifetime() const { return lifetime_; }
    bool refreshing() const { return timer_ != nullptr; }
    const RosettaInstallationMonitor* runtimeMonitor() const { return runtimeMonitor_.get(); }
    MacUpdater* macUpdater() const { return macUpdater_.get(); }
    bool fileDialogsRunning() const { return fileDialogs_ != nullptr; }
    std::optional<std::int32_t> updaterPID() const {
        return updater_ ? std::optional<std::int32_t>(updater_->pid()) : std::nullopt;
    }
    // A line in the launch log, once the launcher exists (the update framework's lines too).
    void log(const std::string& line);

private:
    explicit DockApplicationDelegate(Services services);
    void offerRuntimeInstallation();
    void runtimeStatus(const RosettaSupport::Status& status);
    void showUpdateReadyNotice();
    bool countsAsClient(const DockChild& child) const;
    void endSession();

    Services services_;
    ApplicationShell& shell_;
    MainThread& main_;
    std::string displayName_;

    // Shared with the thread that starts the client.
    std::shared_ptr<ClientRun> launcher_;
    std::unique_ptr<ApplicationShell::FileDialogs> fileDialogs_;
    std::shared_ptr<WatchedChildProcess> updater_;
    bool startupComplete_ = false;
    std::optional<std::int32_t> updaterExit_;
    DockLifetime lifetime_;
    std::optional<double> startupBegan_;
    std::unique_ptr<MainThread::Timer> timer_;
    std::set<std::int32_t> lastPIDs_;
    bool allowTermination_ = false;
    bool startupFailed_ = false;
    std::shared_ptr<RosettaInstallationMonitor> runtimeMonitor_;
    std::unique_ptr<MainThread::Timer> runtimeHelpTimer_;
    bool wineStarted_ = false;
    std::unique_ptr<MacUpdater> macUpdater_;
    std::unique_ptr<MainThread::Timer> activation_;
};

}  // namespace qelvan
