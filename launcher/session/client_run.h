#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/launch_configuration.h"
#include "host/dock_session.h"
#include "platform/child_process.h"

namespace qelvan {

class Launcher;

// The client processes a run follows that no bridge of its session reports: the client a
// launcher that is gone left running, adopted instead of being started again.
class AdoptedClient {
public:
    virtual ~AdoptedClient() = default;
    // Its processes now, as dock children (no activation time; a window as the desktop shows
    // it). Empty once they have all gone. Called on the main thread.
    virtual std::vector<DockChild> children() = 0;
};

// The launcher and its dock session as the application's rules drive them. The delegate
// holds one for the whole run; tests substitute their own.
class ClientRun {
public:
    virtual ~ClientRun() = default;
    virtual const LaunchConfiguration& configuration() const = 0;
    // A line in the launch log, and the log's path for the failure alert.
    virtual void log(const std::string& line) = 0;
    virtual std::filesystem::path logPath() const = 0;
    // Creates the dock session; returns its directory (the file-dialog exchange).
    virtual std::filesystem::path enableDockIntegration() = 0;
    virtual bool hasSession() const = 0;
    // The session's children, most recently active first; empty without a session.
    virtual std::vector<DockChild> children() = 0;
    virtual void restoreWindows(const DockChild& child) = 0;
    virtual void cleanupSession() = 0;
    // Blocks briefly (under the prefix lock), before the bootstrap, on the same background
    // thread: the client a launcher that is gone left running, when there is one, which the run
    // then follows instead of starting the updater. Null when there is none (this answer for a
    // run that never finds one). Fails like the bootstrap's lock.
    virtual std::unique_ptr<AdoptedClient> adoptLeftoverClient() { return nullptr; }
    // Blocks for the bootstrap; returns the running updater. Called once the runtime check has
    // passed (the bootstrap does not run it again).
    virtual std::unique_ptr<WatchedProcess> startClient(WatchedProcess::TerminationHandler onExit) = 0;
    virtual bool stopIdlePrefixAfterClientExit() = 0;
};

// The real launcher behind the interface; it owns the launcher.
std::unique_ptr<ClientRun> makeClientRun(std::unique_ptr<Launcher> launcher);

}  // namespace qelvan
