#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "session/application_shell.h"
#include "session/main_thread.h"
#include "session/rosetta_installation_monitor.h"

namespace qelvan {

// The offer to install the x86-64 runtime when it is missing, and the runtime window that
// follows the installation: the installer started in the background, the monitor's checks once a
// second, the help text and retry button after 45 seconds, and the way on once the runtime is
// ready. Main thread only.
class RuntimeOffer : public std::enable_shared_from_this<RuntimeOffer> {
public:
    using Status = RosettaSupport::Status;
    // Runs the installation and waits for it, or until the flag turns true; absent on success,
    // else the error text. Runs as background work.
    using Installer = std::function<std::optional<std::string>(const std::atomic<bool>& cancelled)>;

    struct Hooks {
        std::function<void(const std::string&)> log;
        // Completes the application's launch (a reason for the log).
        std::function<void(const std::string&)> completeLaunch;
        // The runtime is ready: start the client.
        std::function<void()> ready;
        // Start-up cannot go on.
        std::function<void(const Error&)> fail;
    };

    // Ends an installation still running.
    ~RuntimeOffer();

    static std::shared_ptr<RuntimeOffer> make(ApplicationShell& shell, MainThread& mainThread,
                                              RosettaInstallationMonitor::Probe probe, Installer installer,
                                              std::string displayName, Hooks hooks);

    // Asks the user; on "install" shows the runtime window, starts the monitor and the installer.
    void offer();
    // The window's retry button: the installer once more, unless the client is starting, the
    // monitor has stopped or the installer still runs (its authorization may only be hidden
    // behind another window; a second one would ask twice and install twice).
    void openInstaller();
    // The client start has begun: no more checks or installer starts.
    void clientStarting();
    // Stops the monitor and the help timer and closes the window.
    void close();

    const RosettaInstallationMonitor* monitor() const { return monitor_.get(); }

private:
    RuntimeOffer(ApplicationShell& shell, MainThread& mainThread, RosettaInstallationMonitor::Probe probe,
                 Installer installer, std::string displayName, Hooks hooks);
    void status(const Status& status);

    ApplicationShell& shell_;
    MainThread& main_;
    RosettaInstallationMonitor::Probe probe_;
    Installer installer_;
    const std::string displayName_;
    Hooks hooks_;
    std::shared_ptr<RosettaInstallationMonitor> monitor_;
    std::unique_ptr<MainThread::Timer> helpTimer_;
    bool clientStarting_ = false;
    bool installerRunning_ = false;
    // Set when the offer goes: the installer's wait ends.
    std::shared_ptr<std::atomic<bool>> cancelled_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace qelvan
