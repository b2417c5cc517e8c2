#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "host/file_dialog_host.h"
#include "platform/application_windows.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/info_dictionary.h"
#include "platform/running_applications.h"
#include "session/application_shell.h"
#include "session/client_lifetime.h"
#include "session/client_run.h"
#include "session/mac_updater.h"
#include "session/main_thread.h"
#include "session/rosetta_installation_monitor.h"
#include "session/runtime_offer.h"

namespace qelvan {

// The launcher in application mode: start-up (the launcher's configuration, the runtime check
// and the offer to install the runtime), the client start, the 0.2-second refresh that follows
// the client's processes until the last has gone, the file-dialog host, the tray icon's "show"
// and the quit rules. The toolkit is the shell, other processes' windows the platform's; every
// timer, hop to the main thread and piece of blocking work goes through `mainThread`, and work
// that comes back holds the delegate weakly. Used on the main thread only.
class DockApplicationDelegate : public std::enable_shared_from_this<DockApplicationDelegate> {
public:
    struct Services {
        ApplicationShell* shell = nullptr;
        MainThread* mainThread = nullptr;
        // Other processes' applications and windows.
        const RunningApplications* applications = nullptr;
        const ApplicationWindows* windows = nullptr;
        // The file-dialog exchange's files, and the wall clock its ages are measured by.
        FileSystem* files = nullptr;
        FileDialogHost::WallClock wallClock;
        // A clock that never jumps, in seconds.
        std::function<double()> now;
        // The bundle's information dictionary (empty when the bundle could not be read).
        InfoDictionary info;
        // Configures the launcher (throws its configuration errors).
        std::function<std::unique_ptr<ClientRun>()> makeLauncher;
        // The blocking start-up runtime check.
        std::function<RosettaSupport::Status()> runtimeCheck;
        // The monitor's probe while the runtime is being installed.
        RosettaInstallationMonitor::Probe runtimeProbe;
        // Installs the runtime and waits (run as background work).
        RuntimeOffer::Installer installRuntime;
        MacUpdater::FrameworkFactory updateFramework;
        // Makes the next start of the launcher run as an application of its own instead of
        // handing its reopen to this one, which is ending (optional).
        std::function<void()> stopAcceptingReopen;
    };

    static std::shared_ptr<DockApplicationDelegate> make(Services services);
    ~DockApplicationDelegate();

    // "CFBundleDisplayName" when it is a string, else "QelvanStudio".
    static std::string displayName(const InfoDictionary& info);

    // Application lifecycle.
    void beginStartup();
    void completeLaunch(const std::string& reason);
    void failStartup(const Error& error);
    // The tray icon and its menu, made once: after the client's start is under way, or before
    // the first alert or window that start-up shows instead.
    void buildMenuOnce();
    void startWine();
    void refresh();
    void showClient();
    bool shouldHandleReopen();
    void didBecomeActive();
    void didFinishLaunching();
    enum class TerminateReply { now, cancel };
    TerminateReply shouldTerminate();
    void willTerminate();
    // The desktop ends the session (a logout, the terminal's hang-up, Ctrl-C): the first time
    // the quit rules decide, so the clients are asked to quit and can save; a second time the
    // application ends at once, with its clean-up and the idle prefix's stop.
    void desktopEnding();
    // The display has gone and the application ends right after: no question can be asked, no
    // window shown; the clean-up and the idle prefix's stop happen now.
    void displayLost();
    // The menu's update command.
    void checkForUpdates();

    // Runtime installation.
    void openRosettaInstaller();
    // The runtime window's close button: terminates instead; the window does not close itself.
    bool runtimeWindowShouldClose();

    // State, for the shell and for tests.
    bool startupComplete() const { return startupComplete_; }
    bool startupFailed() const { return startupFailed_; }
    bool allowTermination() const { return allowTermination_; }
    bool wineStarted() const { return wineStarted_; }
    const std::optional<std::int32_t>& updaterExit() const { return updaterExit_; }
    const DockLifetime& lifetime() const { return lifetime_.lifetime(); }
    bool refreshing() const { return timer_ != nullptr; }
    // Seconds between two looks at the session: shorter until the launch has completed.
    double refreshInterval() const { return refreshInterval_; }
    const RosettaInstallationMonitor* runtimeMonitor() const { return offer_ ? offer_->monitor() : nullptr; }
    MacUpdater* macUpdater() const { return macUpdater_.get(); }
    bool fileDialogsRunning() const { return fileDialogs_ != nullptr; }
    // The client a launcher that is gone left running is followed instead of a started one.
    bool adoptedClient() const { return adopted_ != nullptr; }
    std::optional<std::int32_t> updaterPID() const {
        return updater_ ? std::optional<std::int32_t>(updater_->pid()) : std::nullopt;
    }
    // A line in the launch log, once the launcher exists (the update framework's lines too).
    void log(const std::string& line);

private:
    void refreshEvery(double seconds);
    explicit DockApplicationDelegate(Services services);
    void checkRuntime();
    void startFileDialogs(const std::filesystem::path& directory);
    void closeRuntimeProgress();
    void showUpdateReadyNotice();
    void endSession();
    // Ends without asking; willTerminate then stops the idle prefix too.
    void endWithoutAsking();
    // The session's bridged children, then the adopted client's processes.
    std::vector<DockChild> sessionChildren();
    // The updater has exited, or none was started because a client was adopted.
    bool updaterDone() const { return updaterExit_.has_value() || adopted_ != nullptr; }

    Services services_;
    ApplicationShell& shell_;
    MainThread& main_;
    std::string displayName_;

    // Shared with the background work that starts the client.
    std::shared_ptr<ClientRun> launcher_;
    std::unique_ptr<FileDialogHost> fileDialogs_;
    std::unique_ptr<MainThread::Timer> fileDialogTimer_;
    std::shared_ptr<WatchedProcess> updater_;
    std::shared_ptr<AdoptedClient> adopted_;
    bool startupComplete_ = false;
    std::optional<std::int32_t> updaterExit_;
    ClientLifetime lifetime_;
    bool startupBegan_ = false;
    bool menuBuilt_ = false;
    std::unique_ptr<MainThread::Timer> timer_;
    double refreshInterval_ = 0;
    bool allowTermination_ = false;
    bool startupFailed_ = false;
    std::shared_ptr<RuntimeOffer> offer_;
    bool wineStarted_ = false;
    std::unique_ptr<MacUpdater> macUpdater_;
    std::unique_ptr<MainThread::Timer> activation_;
    bool desktopEnding_ = false;
    // The session did not end by itself: the clean-up stops the idle prefix as well.
    bool stopPrefixAtEnd_ = false;
    bool cleanedUp_ = false;
};

}  // namespace qelvan
