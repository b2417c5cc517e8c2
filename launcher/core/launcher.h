#pragma once

#include <memory>

#include "core/bootstrap.h"
#include "core/client_start.h"
#include "core/host_services.h"
#include "core/launch_configuration.h"
#include "core/log_writer.h"
#include "core/tool_runner.h"

namespace qelvan {

// One launcher run: its configuration, the launch log, the engine's tool runner with the Wine
// environment, the bootstrap and the client's start, each made once here and wired to the
// others.
class Launcher {
public:
    // Checks the bundle's seed and engine, opens the launch log, finds the engine's programs
    // and logs the Wine environment's settings. Fails with the first missing resource,
    // engineExecutableMissing or the log's platform error; leaves at most the log directory and
    // its file behind.
    Launcher(LaunchConfiguration configuration, const HostServices& services);
    ~Launcher();
    Launcher(const Launcher&) = delete;
    Launcher& operator=(const Launcher&) = delete;

    const LaunchConfiguration& configuration() const { return configuration_; }
    const LogWriter& log() const { return *log_; }
    ToolRunner& tools() { return *tools_; }
    Bootstrap& bootstrap() { return *bootstrap_; }
    ClientStart& client() { return *client_; }

    // The whole preparation of the prefix (the headless mode's job).
    void bootstrapOnly() { bootstrap_->bootstrapOnly(); }

private:
    const LaunchConfiguration configuration_;
    std::unique_ptr<LogWriter> log_;
    std::unique_ptr<ToolRunner> tools_;
    std::unique_ptr<Bootstrap> bootstrap_;
    std::unique_ptr<ClientStart> client_;
};

// The headless mode: a launcher made from `configure` (which may throw its configuration
// errors) prepares the prefix. Returns the exit status: 0, or 1 after one line on standard
// error.
int runBootstrapOnly(const std::function<LaunchConfiguration()>& configure, const HostServices& services);

}  // namespace qelvan
