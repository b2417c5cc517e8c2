// Bootstrap::initializePrefixIfNeeded: a prefix exists completely or not at all.
#include "base/launcher_error.h"
#include "core/bootstrap.h"
#include "core/updater_seed.h"
#include "host/prefix_processes.h"
#include "platform/process_table.h"
#include "platform/uuid.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {
const char* const kPrefixMarker = "seed-version=3-updater-exe-only\n";
}

void Bootstrap::endTemporaryPrefix(const fs::path& temporary) {
    tools_.stopPrefixServer(temporary);
    // Wine may still be starting helpers when the server stops; one caught half-started never
    // registered with the server, ignores its stop and would wait for ever, carrying the
    // temporary name. Nothing but initialisation runs there, so everything found is ended.
    std::vector<std::int32_t> left = PrefixProcesses::find(files(), *services_.processes, temporary);
    if (left.empty()) return;
    const std::vector<std::int32_t> stuck =
        PrefixProcesses::end(*services_.processes, *services_.control, std::move(left));
    std::string line = "ended leftover Wine processes of " + temporary.filename().string();
    for (std::int32_t pid : stuck) line += (pid == stuck.front() ? "; still running: " : ",") + std::to_string(pid);
    log_.line(line);
    tools_.stopPrefixServer(temporary);
}

void Bootstrap::initializePrefixIfNeeded() {
    const LaunchConfiguration& c = configuration_;
    if (files().exists(c.prefix)) {
        log_.line("existing prefix reused");
        return;
    }
    fs::path temporary =
        c.supportRoot / (".WinePrefix.init." + std::to_string(services_.processes->ownPID()) + "." + newUUID());
    log_.line("initializing temporary prefix " + temporary.filename().string());
    try {
        files().createDirectory(temporary);
        const EngineTools& engine = tools_.tools();
        std::int32_t status = engine.wineboot ? tools_.run(*engine.wineboot, {"--init"}, temporary)
                                              : tools_.run(engine.wine, {"wineboot.exe", "--init"}, temporary);
        if (status != 0) throw LauncherError::commandFailed("wineboot --init", status);
        endTemporaryPrefix(temporary);
        UpdaterSeed::installIfMissing(files(), c.seedB, c.clientUpdaterIn(temporary));
        files().writeFileAtomically(temporary / ".qelvanstudio-prefix", kPrefixMarker);
        files().moveItem(temporary, c.prefix);
    } catch (...) {
        // Only a prefix whose server is known to be gone may be removed: a running server
        // would go on writing into the deleted tree.
        if (files().kindOf(temporary)) {
            try {
                endTemporaryPrefix(temporary);
                files().removeItem(temporary);
            } catch (...) {
            }
        }
        throw;
    }
    log_.line("prefix committed atomically");
}

}  // namespace qelvan
