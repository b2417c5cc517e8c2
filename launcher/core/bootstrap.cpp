// Launcher::bootstrapOnly: the fixed preparation of the prefix before every client start.
#include "core/launcher.h"
#include "core/prefix_lock.h"
#include "core/rosetta_support.h"
#include "core/updater_seed.h"
#include "platform/file_system.h"

namespace qelvan {

namespace fs = std::filesystem;

void Launcher::bootstrapOnly() {
    fs::path helper = bundleDirectory / "Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck";
    int major = services_.systemMajorVersion ? services_.systemMajorVersion() : RosettaSupport::systemMajorVersion();
    auto status = RosettaSupport::check(helper, major, processEnvironment_);
    if (status.kind != RosettaSupport::Status::Kind::ready) throw RosettaSupport::runtimeError(status);

    files::createDirectories(supportRoot);
    PrefixLock lock((supportRoot / "WinePrefix.lock").string());

    initializePrefixIfNeeded();

    fs::path updater = prefix / "drive_c/Program Files/QelvanStudio" / windowsSubdirectory / "autoupdate.exe";
    if (UpdaterSeed::installIfMissing(seedB, updater)) log->line("recovering missing autoupdate.exe from seed");

    log->line("bootstrap-only completed");
}

}  // namespace qelvan
