#pragma once

#include <memory>

#include "core/bootstrap.h"
#include "core/host_services.h"
#include "core/launch_configuration.h"
#include "core/leftover_client.h"
#include "core/log_writer.h"
#include "core/tool_runner.h"
#include "host/dock_session.h"
#include "platform/child_process.h"

namespace qelvan {

// The client's run as the application sees it: the dock session every later Wine process goes
// through, the bootstrap followed by the updater's start, and the idle prefix's stop once the
// client has gone.
class ClientStart {
public:
    ClientStart(const LaunchConfiguration& configuration, ToolRunner& tools, Bootstrap& bootstrap,
                const LogWriter& log, const HostServices& services);
    // Cleans the session up: it works with services that may not outlive this object.
    ~ClientStart();

    // Absent until enableDockIntegration.
    const std::shared_ptr<DockSession>& dockSession() const { return session_; }
    // Creates a new dock session (the bridge in Contents/Frameworks) that every later engine
    // program joins; on failure the previous session stays.
    std::shared_ptr<DockSession> enableDockIntegration();
    // Before the bootstrap, under the prefix lock: the client a launcher that is gone left
    // running in the prefix (LeftoverClient), which the caller follows instead of starting the
    // updater again (that would open a second client, and a prefix in use cannot be prepared
    // anyway); the session directories of launchers that are gone are removed then too. Null
    // when there is none (also without a prefix yet); startClient does the rest then. Fails
    // with the lock's errors.
    std::unique_ptr<LeftoverClient> adoptLeftoverClient();
    // The bootstrap (its runtime check as `runtime` says), then the client's updater under the
    // engine (through the dock session when there is one, tracked), its output in the launch
    // log. Returns once the updater runs; `onExit` gets its status on another thread. Fails
    // with the bootstrap's errors, updaterMissing or the launch error.
    std::unique_ptr<WatchedChildProcess> startClient(
        WatchedChildProcess::TerminationHandler onExit,
        Bootstrap::RuntimeCheck runtime = Bootstrap::RuntimeCheck::run);
    // Stops the prefix's Wine server once nothing but Wine's idle helpers use the prefix,
    // trying for about a second; true when it was stopped. Never fails.
    bool stopIdlePrefixAfterClientExit();

private:
    FileSystem& files() const { return *services_.files; }

    const LaunchConfiguration& configuration_;
    ToolRunner& tools_;
    Bootstrap& bootstrap_;
    const LogWriter& log_;
    HostServices services_;
    std::shared_ptr<DockSession> session_;
};

}  // namespace qelvan
