// Launcher::enableDockIntegration, startClient and stopIdlePrefixAfterClientExit: the client's
// run as the application sees it.
#include "base/launcher_error.h"
#include "core/launcher.h"
#include "host/wine_idle_guard.h"
#include "platform/architecture_selector.h"
#include "platform/dock_bridge_library.h"
#include "platform/process_table.h"
#include "platform/user_directories.h"

namespace qelvan {

namespace fs = std::filesystem;

std::shared_ptr<DockSession> Launcher::enableDockIntegration() {
    // The ".." is folded as text, without asking the disk: Contents/Resources/../Frameworks/X
    // becomes Contents/Frameworks/X. Symbolic links are not resolved.
    fs::path bridge = (resources / ".." / "Frameworks" / kDockBridgeFileName).lexically_normal();
    auto session = std::make_shared<DockSession>(engineRoot, bridge, resources / kDockIconFileName,
                                                 userTemporaryDirectory(processEnvironment_), files(),
                                                 *services_.processes);
    // Assigned after the constructor has returned, so a session that throws while being built
    // leaves the earlier one in use.
    dockSession = session;
    return session;
}

fs::path Launcher::clientUpdater() const {
    return prefix / "drive_c/Program Files/QelvanStudio" / windowsSubdirectory / "autoupdate.exe";
}

std::unique_ptr<WatchedChildProcess> Launcher::startClient(WatchedChildProcess::TerminationHandler onExit) {
    // Has to come first: the bootstrap puts the updater into the prefix, so the check below would
    // fail on a new prefix.
    bootstrapOnly();
    fs::path updater = clientUpdater();
    if (!files().exists(updater)) throw LauncherError::updaterMissing(updater.string());

    ChildProcessOptions options;
    options.executable = kArchitectureSelector;
    // The last argument asks for tracking, which the updater sees as QELVANSTUDIO_DOCK_TRACK=1.
    if (dockSession)
        options.arguments = dockSession->arguments(tools.wine, {updater.string()}, true);
    else
        options.arguments = {kArchitectureOption, tools.wine.string(), updater.string()};
    options.currentDirectory = updater.parent_path();
    options.environment = environment;
    options.standardOutput = options.standardError = log->handle();
    log->line("launching updater from external prefix");
    return WatchedChildProcess::launch(options, std::move(onExit));
}

bool Launcher::stopIdlePrefixAfterClientExit() {
    const ProcessTable& table = *services_.processes;
    // Measured on the steady clock, so a change of the system time neither shortens nor prolongs
    // the second.
    const double deadline = table.steadyNow() + 1.0;
    for (;;) {
        try {
            // The empty note keeps the retries, about twenty at 0.05 seconds apart, from filling
            // the log with the same reasons.
            WineIdleGuard::requireIdle(files(), table, *services_.applications, prefix, 0, {});
            stopPrefixServer(prefix);
            log->line("idle prefix Wine server stopped after client exit");
            return true;
        } catch (const Error& error) {
            // The time is looked at after a failure, so at least one attempt is made however late
            // it is.
            if (table.steadyNow() >= deadline) {
                const Note note = [this](const std::string& line) { log->line(line); };
                try {
                    WineIdleGuard::requireIdle(files(), table, *services_.applications, prefix, 0, note);
                } catch (const Error&) {
                    // Only its reasons matter here, and they are in the log now.
                }
                // This is the error of the attempt itself, not of the repeated check, so a failed
                // server stop is logged even if the prefix is idle by now.
                log->line("idle prefix cleanup skipped: " + error.description());
                return false;
            }
        }
        table.pause(0.05);
    }
}

}  // namespace qelvan
