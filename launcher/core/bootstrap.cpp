// Launcher::bootstrapOnly: the fixed preparation of the prefix before every client start.
#include "compat/bios_serial_bridge.h"
#include "compat/client_ui_settings.h"
#include "compat/file_dialog_compatibility.h"
#include "compat/folder_open_compatibility.h"
#include "compat/host_display_fonts.h"
#include "compat/ui_plan.h"
#include "compat/ui_profile.h"
#include "compat/url_compatibility.h"
#include "core/launcher.h"
#include "core/prefix_lock.h"
#include "core/rosetta_support.h"
#include "core/updater_seed.h"
#include "host/wine_idle_guard.h"
#include "platform/file_system.h"

namespace qelvan {

namespace fs = std::filesystem;

void Launcher::bootstrapOnly() {
    fs::path helper = bundleDirectory / "Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck";
    auto status = RosettaSupport::check(helper, services_.systemMajorVersion(), processEnvironment_);
    if (status.kind != RosettaSupport::Status::Kind::ready) throw RosettaSupport::runtimeError(status);

    files().createDirectories(supportRoot);
    PrefixLock lock((supportRoot / "WinePrefix.lock").string());

    removeStaleTemporaries();
    initializePrefixIfNeeded();

    const Note note = [this](const std::string& line) { log->line(line); };
    const Prepare prepare = [this, note] {
        WineIdleGuard::waitUntilIdle(files(), *services_.processes, *services_.applications, prefix, note);
        stopPrefixServer(prefix);
    };

    ClientUISettings settings = ClientUISettings::load(files(), supportRoot / "UISettings.json");
    DisplayMode mode = settings.displayMode;
    if (forcedDisplayMode) {
        mode = *forcedDisplayMode;
        log->line("package display override active: mode=" + rawValue(mode));
    }
    ClientUISettings planned{mode, settings.chineseFont};
    UIPlan plan = UIPlan::make(planned, displayScale, chineseFamily, HostDisplayFonts(*services_.fonts, files()));
    if (settings.chineseFont && mode != DisplayMode::legacy && !chineseFamily)
        log->line("No compatible local Chinese outline font found; keeping original font settings");
    UIProfile(files(), prefix).apply(plan, prepare, note);

    FolderOpenCompatibility::apply(files(), prefix, resources / "FolderOpenCompatibility/qelvanstudio-folder-open.exe",
                                   moduleSwitch("QelvanStudioNativeFolderOpen", "QELVANSTUDIO_FOLDER_OPEN"),
                                   prepare, note);

    const EngineModuleConstants& constants = *services_.engineConstants;

    std::optional<std::string> serial;
    if (moduleSwitch("QelvanStudioNativeBIOSSerial", "QELVANSTUDIO_BIOS_SERIAL_BRIDGE"))
        serial = services_.platformSerial();
    if (BIOSSerialBridge::apply(files(), engineRoot, prefix, serial, prepare, note, constants))
        appendDLLOverride("wbemprox=n");

    if (URLCompatibility::apply(files(), resources / "URLCompatibility", engineRoot, prefix,
                                moduleSwitch("QelvanStudioURLCompatibility", "QELVANSTUDIO_URL_COMPATIBILITY"),
                                prepare, note, constants))
        appendDLLOverride("wininet,qelvanstudio_wininet=n");

    fs::path updater = prefix / "drive_c/Program Files/QelvanStudio" / windowsSubdirectory / "autoupdate.exe";
    if (UpdaterSeed::installIfMissing(files(), seedB, updater)) log->line("recovering missing autoupdate.exe from seed");

    if (FileDialogCompatibility::apply(files(), resources / "FileDialogBridge", engineRoot, prefix,
                                       moduleSwitch("QelvanStudioNativeFileDialogs", "QELVANSTUDIO_FILE_DIALOGS"),
                                       prepare, note, constants))
        appendDLLOverride("comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n");

    log->line("bootstrap-only completed");
}

}  // namespace qelvan
