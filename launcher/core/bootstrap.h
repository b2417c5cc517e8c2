#pragma once

#include <optional>
#include <string>

#include "base/module_hooks.h"
#include "core/host_services.h"
#include "core/launch_configuration.h"
#include "core/log_writer.h"
#include "core/tool_runner.h"

namespace qelvan {

// The fixed preparation of the prefix before every client start, under the prefix lock: the
// runtime check, the prefix's creation when missing, the display profile, folder opening, the
// BIOS serial mapping, URL compatibility, the updater's recovery and the file-dialog adapters.
// Active modules add their DLL overrides to the tool runner's Wine environment.
class Bootstrap {
public:
    // What the display profile is planned for, looked up once per launcher run.
    struct HostDisplay {
        double scale = 1.0;
        std::optional<std::string> chineseFamily;
        // The main display's scale and the first Chinese family the host has (HostDisplayFonts).
        static HostDisplay of(const HostServices& services);
    };

    Bootstrap(const LaunchConfiguration& configuration, ToolRunner& tools, const LogWriter& log,
              const HostServices& services, HostDisplay display);

    double displayScale() const { return display_.scale; }
    const std::optional<std::string>& chineseFamily() const { return display_.chineseFamily; }
    // Pixels per point of a display mode; 1.0 without a mode or with a point width below 1.
    static double displayScaleOf(const std::optional<DisplayModeSize>& mode);

    // Whether the preparation still runs the runtime check first: a desktop start has just
    // taken its answer before it starts the client, and a second helper run only costs time.
    enum class RuntimeCheck { run, alreadyPassed };

    // The whole preparation.
    void bootstrapOnly(RuntimeCheck runtime = RuntimeCheck::run);
    // Creates the prefix atomically when nothing is at the prefix's path. Call with the prefix
    // lock held.
    void initializePrefixIfNeeded();
    // Removes what interrupted earlier runs left in the support directory and the prefix: whole
    // temporary prefixes (after ending their processes) and the temporaries of atomic writes
    // beside the files the launcher manages; and in the user's temporary directory the dock
    // session directories of launchers that are gone. Call with the prefix lock held.
    void removeStaleTemporaries();

private:
    // Stops a temporary prefix's server and ends every process still working in it.
    void endTemporaryPrefix(const std::filesystem::path& temporary);
    FileSystem& files() const { return *services_.files; }
    Note note() const;

    const LaunchConfiguration& configuration_;
    ToolRunner& tools_;
    const LogWriter& log_;
    HostServices services_;
    const HostDisplay display_;
};

}  // namespace qelvan
