// Launcher::initializePrefixIfNeeded: a prefix exists completely or not at all.
#include "core/launcher.h"
#include "base/launcher_error.h"
#include "core/updater_seed.h"
#include "platform/process_table.h"
#include "platform/uuid.h"
#include "platform/file_system.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {
const char* const kPrefixMarker = "seed-version=3-updater-exe-only\n";
}

void Launcher::initializePrefixIfNeeded() {
    if (files().exists(prefix)) {
        log->line("existing prefix reused");
        return;
    }
    fs::path temporary = supportRoot / (".WinePrefix.init." + std::to_string(services_.processes->ownPID()) + "." + newUUID());
    log->line("initializing temporary prefix " + temporary.filename().string());
    try {
        files().createDirectory(temporary);
        std::int32_t status = tools.wineboot ? run(*tools.wineboot, {"--init"}, temporary)
                                             : run(tools.wine, {"wineboot.exe", "--init"}, temporary);
        if (status != 0) throw LauncherError::commandFailed("wineboot --init", status);
        stopPrefixServer(temporary);
        UpdaterSeed::installIfMissing(
            files(), seedB, temporary / "drive_c/Program Files/QelvanStudio" / windowsSubdirectory / "autoupdate.exe");
        files().writeFileAtomically(temporary / ".qelvanstudio-prefix", kPrefixMarker);
        files().moveItem(temporary, prefix);
    } catch (...) {
        // Only a prefix whose server is known to be gone may be removed: a running server
        // would go on writing into the deleted tree.
        if (files().kindOf(temporary)) {
            try {
                stopPrefixServer(temporary);
                files().removeItem(temporary);
            } catch (...) {
            }
        }
        throw;
    }
    log->line("prefix committed atomically");
}

}  // namespace qelvan
