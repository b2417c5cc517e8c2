// Launcher::initializePrefixIfNeeded: a prefix exists completely or not at all.
#include "base/launcher_error.h"
#include "core/launcher.h"
#include "core/updater_seed.h"
#include "host/prefix_processes.h"
#include "platform/process_table.h"
#include "platform/uuid.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {
const char* const kPrefixMarker = "seed-version=3-updater-exe-only\n";
}

void Launcher::endTemporaryPrefix(const fs::path& temporary) {
    stopPrefixServer(temporary);
    // Wine may still be starting helpers when the server stops; one caught half-started never
    // registered with the server, ignores its stop and would wait for ever, carrying the
    // temporary name. Nothing but initialisation runs there, so everything found is ended.
    std::vector<std::int32_t> left = PrefixProcesses::find(files(), *services_.processes, temporary);
    if (left.empty()) return;
    const std::vector<std::int32_t> stuck =
        PrefixProcesses::end(*services_.processes, *services_.control, std::move(left));
    std::string line = "ended leftover Wine processes of " + temporary.filename().string();
    for (std::int32_t pid : stuck) line += (pid == stuck.front() ? "; still running: " : ",") + std::to_string(pid);
    log->line(line);
    stopPrefixServer(temporary);
}

void Launcher::initializePrefixIfNeeded() {
    if (files().exists(prefix)) {
        log->line("existing prefix reused");
        return;
    }
    fs::path temporary =
        supportRoot / (".WinePrefix.init." + std::to_string(services_.processes->ownPID()) + "." + newUUID());
    log->line("initializing temporary prefix " + temporary.filename().string());
    try {
        files().createDirectory(temporary);
        std::int32_t status = tools.wineboot ? run(*tools.wineboot, {"--init"}, temporary)
                                             : run(tools.wine, {"wineboot.exe", "--init"}, temporary);
        if (status != 0) throw LauncherError::commandFailed("wineboot --init", status);
        endTemporaryPrefix(temporary);
        UpdaterSeed::installIfMissing(
            files(), seedB, temporary / "drive_c/Program Files/QelvanStudio" / windowsSubdirectory / "autoupdate.exe");
        files().writeFileAtomically(temporary / ".qelvanstudio-prefix", kPrefixMarker);
        files().moveItem(temporary, prefix);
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
    log->line("prefix committed atomically");
}

}  // namespace qelvan
