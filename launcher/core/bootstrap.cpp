// Bootstrap::bootstrapOnly: the fixed preparation of the prefix before every client start.
#include "core/bootstrap.h"

#include "compat/bios_serial_bridge.h"
#include "compat/client_ui_settings.h"
#include "compat/file_dialog_compatibility.h"
#include "compat/folder_open_compatibility.h"
#include "compat/host_display_fonts.h"
#include "compat/module_digest_cache.h"
#include "compat/ui_plan.h"
#include "compat/ui_profile.h"
#include "compat/url_compatibility.h"
#include "core/prefix_lock.h"
#include "core/rosetta_support.h"
#include "core/updater_seed.h"
#include "host/wine_idle_guard.h"
#include "platform/clock.h"

namespace qelvan {

namespace fs = std::filesystem;

Bootstrap::HostDisplay Bootstrap::HostDisplay::of(const HostServices& services) {
    return {displayScaleOf(services.mainDisplayMode()), HostDisplayFonts(*services.fonts).chineseFamily()};
}

Bootstrap::Bootstrap(const LaunchConfiguration& configuration, ToolRunner& tools, const LogWriter& log,
                     const HostServices& services, HostDisplay display)
    : configuration_(configuration), tools_(tools), log_(log), services_(services), display_(std::move(display)) {}

// A mode 2880 pixels and 1440 points wide gives 2. The width test also keeps zero from being the
// divisor.
double Bootstrap::displayScaleOf(const std::optional<DisplayModeSize>& mode) {
    if (!mode || mode->pointWidth < 1) return 1.0;
    return mode->pixelWidth / mode->pointWidth;
}

Note Bootstrap::note() const {
    // The lambda holds `this`, so a Note must not outlive its Bootstrap.
    return [this](const std::string& line) { log_.line(line); };
}

void Bootstrap::bootstrapOnly(RuntimeCheck runtime) {
    const LaunchConfiguration& c = configuration_;
    // Throws before the support directory is created or the lock taken, so a failed check leaves
    // the prefix untouched.
    if (runtime == RuntimeCheck::run) {
        auto status = RosettaSupport::check(c.runtimeCheckHelper, services_.systemMajorVersion(), c.environment);
        if (status.kind != RosettaSupport::Status::Kind::ready) throw RosettaSupport::runtimeError(status);
    }

    files().createDirectories(c.supportRoot);
    PrefixLock lock(c.prefixLock.string());

    // Runs before the prefix is created, so the sweep meets leftovers of earlier runs and not the
    // temporary prefix this run is about to build.
    removeStaleTemporaries();
    initializePrefixIfNeeded();

    const Note note = this->note();
    // Handed to the modules to call before they change the prefix. The wait comes first: if it
    // throws because a client is running, the server that client depends on is not stopped.
    const Prepare prepare = [this, note] {
        WineIdleGuard::waitUntilIdle(files(), *services_.processes, *services_.applications, configuration_.prefix,
                                     note);
        tools_.stopPrefixServer(configuration_.prefix);
    };

    ClientUISettings settings = ClientUISettings::load(files(), c.uiSettings);
    DisplayMode mode = settings.displayMode;
    // The package's mode beats the user's, but the settings file has been loaded by now, so a
    // malformed one still fails the start. The user's font choice is kept either way.
    if (c.forcedDisplayMode) {
        mode = *c.forcedDisplayMode;
        log_.line("package display override active: mode=" + rawValue(mode));
    }
    ClientUISettings planned{mode, settings.chineseFont};
    UIPlan plan = UIPlan::make(planned, display_.scale, display_.chineseFamily, HostDisplayFonts(*services_.fonts));
    if (settings.chineseFont && mode != DisplayMode::legacy && !display_.chineseFamily)
        log_.line("No compatible local Chinese outline font found; keeping original font settings");
    UIProfile(files(), c.prefix).apply(plan, prepare, note);

    FolderOpenCompatibility::apply(files(), c.prefix, c.folderOpenHelper, c.switches.folderOpen, prepare, note);

    const EngineModuleConstants& constants = *services_.engineConstants;
    // The engine's and the bundle's modules and the prefix's copies are the same from one start
    // to the next: their digests are kept by file identity instead of reading and hashing tens
    // of megabytes every time.
    ModuleDigestCache digests = ModuleDigestCache::load(files(), c.supportRoot / kModuleDigestsFileName, currentTime());

    std::optional<std::string> serial;
    // With the switch off `serial` stays empty, and the bridge is still called with it.
    if (c.switches.biosSerial) serial = services_.platformSerial();
    if (BIOSSerialBridge::apply(files(), c.engineRoot, c.prefix, serial, prepare, note, constants, &digests))
        tools_.appendDLLOverride("wbemprox=n");

    // Called with the switch off too, since that is when the module puts Wine's original back. The
    // override is added only on a true result; `n` tells Wine to load the native DLL alone.
    if (URLCompatibility::apply(files(), c.urlCompatibilityDirectory, c.engineRoot, c.prefix,
                                c.switches.urlCompatibility, prepare, note, constants, &digests))
        tools_.appendDLLOverride("wininet,qelvanstudio_wininet=n");

    if (UpdaterSeed::installIfMissing(files(), c.seedB, c.clientUpdater))
        log_.line("recovering missing autoupdate.exe from seed");

    if (FileDialogCompatibility::apply(files(), c.fileDialogBridgeDirectory, c.engineRoot, c.prefix,
                                       c.switches.fileDialogs, prepare, note, constants, &digests))
        tools_.appendDLLOverride("comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n");
    // Saved after the last module that uses the digests. An exception from a module above skips
    // this, and the next start then works from the digests saved earlier.
    digests.save(files());

    // Reached only when no step threw, so this line in the log marks a complete preparation.
    log_.line("bootstrap-only completed");
}

}  // namespace qelvan
