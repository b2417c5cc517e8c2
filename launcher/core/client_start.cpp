/*
 * Runs the client's life around the bootstrap: an optional dock session is created first, then a
 * client left by an earlier launcher is adopted, or else the bootstrap runs and the updater is
 * launched. Once the client has gone, the prefix's Wine server is stopped if the prefix is idle.
 * The session is shared with the tool runner, which builds the command lines, so it must be
 * enabled before the start for the updater to go through it.
 */
#include "core/client_start.h"

#include "base/launcher_error.h"
#include "core/prefix_lock.h"
#include "host/abandoned_dock_sessions.h"
#include "host/wine_idle_guard.h"
#include "platform/architecture_selector.h"

namespace qelvan {

namespace fs = std::filesystem;

// Configuration, tools, bootstrap and log are kept as references and must outlive this object. The
// services are copied, but the objects they point to must live as long.
ClientStart::ClientStart(const LaunchConfiguration& configuration, ToolRunner& tools, Bootstrap& bootstrap,
                         const LogWriter& log, const HostServices& services)
    : configuration_(configuration), tools_(tools), bootstrap_(bootstrap), log_(log), services_(services) {}

ClientStart::~ClientStart() {
    // Cleaned up explicitly because the tool runner and the caller may still share the session, so
    // releasing this pointer need not destroy it.
    if (session_) session_->cleanup();
}

std::shared_ptr<DockSession> ClientStart::enableDockIntegration() {
    auto session = std::make_shared<DockSession>(configuration_.engineRoot, configuration_.dockBridge,
                                                 configuration_.dockIcon, configuration_.temporaryDirectory, files(),
                                                 *services_.processes);
    session_ = session;
    // Joined after the construction succeeded. Both places then hold the same session, or both
    // keep the previous one if the constructor threw.
    tools_.joinSession(session);
    return session;
}

std::unique_ptr<LeftoverClient> ClientStart::adoptLeftoverClient() {
    // No client runs in a prefix that is not there yet; what else keeps it from being looked
    // at is the bootstrap's to report.
    if (!files().exists(configuration_.prefix)) return nullptr;
    // Held until the method returns, so another launcher cannot prepare the prefix between the
    // search and the removal of old session directories.
    PrefixLock lock(configuration_.prefixLock.string());
    const Note note = [this](const std::string& line) { log_.line(line); };
    auto client = LeftoverClient::find(files(), *services_.processes, *services_.applications, configuration_.prefix,
                                       note);
    // The bootstrap clears the directories of launchers that are gone; a start that adopts
    // runs none.
    if (client) AbandonedDockSessions::remove(files(), *services_.processes, configuration_.temporaryDirectory, note);
    return client;
}

std::unique_ptr<WatchedChildProcess> ClientStart::startClient(WatchedChildProcess::TerminationHandler onExit,
                                                             Bootstrap::RuntimeCheck runtime) {
    // Takes the prefix lock itself, so adoptLeftoverClient must have returned, and released its
    // own, before this runs.
    bootstrap_.bootstrapOnly(runtime);
    const fs::path& updater = configuration_.clientUpdater;
    if (!files().exists(updater)) throw LauncherError::updaterMissing(updater.string());

    ChildProcessOptions options;
    options.executable = kArchitectureSelector;
    // The tool runner decides between the direct command and the session's, so there is no branch
    // here. The final true marks the updater as tracked.
    options.arguments = tools_.selectorArguments(tools_.tools().wine, {updater.string()}, true);
    options.currentDirectory = updater.parent_path();
    options.environment = tools_.environment();
    options.standardOutput = options.standardError = log_.handle();
    // A signal sent to the launcher's process group, such as Ctrl-C in a terminal, does not reach
    // the updater.
    options.ownProcessGroup = true;
    log_.line("launching updater from external prefix");
    return WatchedChildProcess::launch(options, std::move(onExit));
}

bool ClientStart::stopIdlePrefixAfterClientExit() {
    const ProcessTable& table = *services_.processes;
    const fs::path& prefix = configuration_.prefix;
    const double deadline = table.steadyNow() + 1.0;
    for (;;) {
        try {
            WineIdleGuard::requireIdle(files(), table, *services_.applications, prefix, 0, {});
            // Reached when the guard did not throw. A failure here goes to the same handler, so it
            // is retried like a busy prefix.
            tools_.stopPrefixServer(prefix);
            log_.line("idle prefix Wine server stopped after client exit");
            return true;
        } catch (const Error& error) {
            if (table.steadyNow() >= deadline) {
                const Note note = [this](const std::string& line) { log_.line(line); };
                try {
                    WineIdleGuard::requireIdle(files(), table, *services_.applications, prefix, 0, note);
                } catch (const Error&) {
                    // Only its reasons matter here, and they are in the log now.
                }
                // `error` still names the failure of the last full attempt, since the inner
                // handler discards its own.
                log_.line("idle prefix cleanup skipped: " + error.description());
                return false;
            }
        }
        table.pause(0.05);
    }
}

}  // namespace qelvan
