/*
 * Picks between the headless bootstrap and the desktop application by scanning the command line,
 * and returns the chosen path's result as the exit status.
 */
#include "core/entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/launcher.h"
#include "platform/bundle.h"
#include "platform/child_process.h"

namespace qelvan {

namespace {

int bootstrapOnlyMode() {
    try {
        Launcher launcher(Bundle::main(), currentEnvironment(), HostServices{});
        launcher.bootstrapOnly();
        return 0;
    } catch (const Error& error) {
        // Error gives its text through description(), so it has its own handler; both handlers
        // print one line to stderr and return 1.
        std::string line = "QelvanStudio Launcher: " + error.description() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    } catch (const std::exception& error) {
        std::string line = std::string("QelvanStudio Launcher: ") + error.what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
}

}  // namespace

int runEntry(int argc, char** argv, const std::function<int(int, char**)>& application) {
    // Runs before the mode is chosen, so both modes start with it done.
    restoreDefaultChildSignal();
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--bootstrap-only") == 0) return bootstrapOnlyMode();
    return application(argc, argv);
}

}  // namespace qelvan
