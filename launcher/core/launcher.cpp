#include "core/launcher.h"

#include <cmath>
#include <map>

#include <algorithm>

#include "base/launcher_error.h"
#include "compat/bios_serial_bridge.h"
#include "compat/host_display_fonts.h"
#include "core/wine_environment_additions.h"
#include "platform/clock.h"
#include "platform/fontconfig_catalogue.h"
#include "platform/process_control.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "platform/system_version.h"
#include "platform/user_directories.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// Splits like the platform's path-component splitter: a leading "/" is a component of its own.
std::vector<std::string> pathComponents(const std::string& value) {
    std::vector<std::string> components;
    std::size_t start = 0;
    if (!value.empty() && value.front() == '/') {
        components.push_back("/");
        start = 1;
    }
    while (start <= value.size()) {
        std::size_t slash = value.find('/', start);
        std::string piece = value.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) components.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return components;
}

std::string withoutTrailingSlash(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

std::string Launcher::bundleRelativeSubpath(const InfoDictionary& info, const std::string& key,
                                            const std::string& fallback) {
    std::string value = info.string(key).value_or(fallback);
    bool valid = !value.empty() && value.front() != '/';
    for (const auto& component : pathComponents(value)) valid = valid && component != "..";
    if (!valid) throw LauncherError::invalidConfiguration(key);
    return value;
}

namespace {

// The walk below `directory`, hidden entries skipped, links not descended into. A directory
// that cannot be read is passed over and the walk goes on with the rest.
void collectEngineTools(FileSystem& files, const fs::path& directory, std::map<std::string, fs::path>& accepted) {
    std::vector<std::string> names;
    try {
        names = files.directoryNames(directory);
    } catch (const Error&) {
        return;
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.front() == '.') continue;
        const fs::path path = directory / name;
        std::optional<files::FileKind> kind;
        try {
            kind = files.kindOf(path);
        } catch (const Error&) {
            continue;
        }
        if (kind == files::FileKind::directory) {
            collectEngineTools(files, path, accepted);
            continue;
        }
        if (name != "wine64" && name != "wine" && name != "wineboot") continue;
        if (kind != files::FileKind::regular && kind != files::FileKind::symbolicLink) continue;
        if (!files.isExecutableFile(path)) continue;
        accepted[name] = path;
    }
}

}  // namespace

EngineTools Launcher::findEngineTools(FileSystem& files, const fs::path& root) {
    try {
        (void)files.directoryNames(root);
    } catch (const Error&) {
        throw LauncherError::engineExecutableMissing("wine64 或 wine");
    }
    std::map<std::string, fs::path> accepted;
    collectEngineTools(files, root, accepted);
    EngineTools tools;
    if (accepted.count("wine64"))
        tools.wine = accepted["wine64"];
    else if (accepted.count("wine"))
        tools.wine = accepted["wine"];
    else
        throw LauncherError::engineExecutableMissing("wine64 或 wine");
    if (accepted.count("wineboot")) tools.wineboot = accepted["wineboot"];
    tools.binDirectory = tools.wine.parent_path();
    return tools;
}

double Launcher::displayScaleOf(const std::optional<DisplayModeSize>& mode) {
    if (!mode || mode->pointWidth < 1) return 1.0;
    return mode->pixelWidth / mode->pointWidth;
}

struct OwnedHostServices {
    std::unique_ptr<FileSystem> files;
    std::unique_ptr<FontCatalogue> fonts;
    std::unique_ptr<ProcessTable> processes;
    std::unique_ptr<ProcessControl> control;
    std::unique_ptr<RunningApplications> applications;
    std::unique_ptr<LocaleProbe> localeProbe;
};

namespace {

HostServices completed(HostServices services, OwnedHostServices& owned, const Environment& environment) {
    if (!services.files) services.files = (owned.files = makeFileSystem()).get();
    if (!services.fonts) services.fonts = (owned.fonts = std::make_unique<FontconfigCatalogue>()).get();
    if (!services.mainDisplayMode) services.mainDisplayMode = [environment] { return mainDisplayMode(environment); };
    if (!services.processes) services.processes = (owned.processes = makeProcessTable()).get();
    if (!services.control) services.control = (owned.control = makeProcessControl()).get();
    if (!services.applications) services.applications = (owned.applications = makeRunningApplications()).get();
    if (!services.systemMajorVersion) services.systemMajorVersion = systemMajorVersion;
    if (!services.engineConstants) services.engineConstants = &EngineModuleConstants::compiled();
    if (!services.platformSerial) services.platformSerial = [] { return BIOSSerialBridge::nativeSerial(); };
    if (!services.localeProbe) services.localeProbe = (owned.localeProbe = makeLocaleProbe()).get();
    return services;
}

}  // namespace

Launcher::Launcher(const Bundle& bundle, const Environment& processEnvironment, const HostServices& services)
    : bundleDirectory(bundle.directory),
      info_(bundle.info),
      owned_(std::make_unique<OwnedHostServices>()),
      services_(completed(services, *owned_, processEnvironment)),
      processEnvironment_(processEnvironment) {
    const InfoDictionary& info = bundle.info;
    displayScale = displayScaleOf(services_.mainDisplayMode());
    chineseFamily = HostDisplayFonts(*services_.fonts, files()).chineseFamily();

    if (auto forced = info.string("QelvanStudioForcedDisplayMode")) {
        auto mode = displayModeFromRawValue(*forced);
        if (!mode || *mode == DisplayMode::legacy)
            throw LauncherError::invalidConfiguration("QelvanStudioForcedDisplayMode");
        forcedDisplayMode = mode;
    }

    if (!bundle.resources) throw LauncherError::missingResource("Contents/Resources");
    resources = *bundle.resources;
    seedB = resources / "Seed/B";
    engineRoot = resources / "WineEngine";
    if (!files().exists(seedB)) throw LauncherError::missingResource("B");
    if (!files().exists(engineRoot)) throw LauncherError::missingResource("WineEngine");

    fs::path library = userLibraryDirectory(processEnvironment);
    // The home directory only hides itself in logged arguments; without one nothing is hidden.
    try {
        home_ = homeDirectory(processEnvironment);
    } catch (const Error&) {
        home_.clear();
    }

    std::string support = bundleRelativeSubpath(info, "QelvanStudioSupportSubpath", "QelvanStudio/TestVerX64");
    supportRoot = fs::path(withoutTrailingSlash(library / "Application Support" / support)).lexically_normal();
    prefix = supportRoot / "WinePrefix";

    std::string edition = info.string("QelvanStudioEditionName").value_or("TestVerX64");
    windowsSubdirectory = bundleRelativeSubpath(info, "QelvanStudioWindowsSubdirectory", "_" + edition);
    if (windowsSubdirectory.find('/') != std::string::npos)
        throw LauncherError::invalidConfiguration("QelvanStudioWindowsSubdirectory");

    std::string logSubpath;
    try {
        logSubpath = bundleRelativeSubpath(info, "QelvanStudioLogSubpath", "QelvanStudio");
    } catch (const Error&) {
        logSubpath = "QelvanStudio";
    }
    log = std::make_unique<LogWriter>(files(), library / "Logs" / logSubpath, currentTime(),
                                      services_.processes->ownPID());

    tools = findEngineTools(files(), engineRoot);

    if (info.isTrue("QelvanStudioNativeDiskSerial"))
        log->line("native physical disk serial bridge bundled; CPU query unchanged");

    // The Wine environment.
    environment = processEnvironment;
    WineEnvironmentAdditions::apply(
        environment, {resources, processEnvironment, chineseFamily, *services_.fonts, files(), *services_.localeProbe},
        *log);
    // The dynamic loader's search paths of the launcher's own environment must not reach the
    // engine, on either loader's spelling.
    for (const char* name : {"DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH", "LD_LIBRARY_PATH"})
        environment.erase(name);
    log->line("Wine library search isolated: bundled rpaths; global DYLD library paths cleared");
    environment["WINEPREFIX"] = prefix.string();
    environment["WINEARCH"] = "win64";
    auto path = processEnvironment.find("PATH");
    environment["PATH"] = withoutTrailingSlash(tools.binDirectory) + ":" +
                          (path != processEnvironment.end() ? path->second : std::string("/usr/bin:/bin"));
    auto debug = processEnvironment.find("QELVANSTUDIO_WINEDEBUG");
    environment["WINEDEBUG"] = debug != processEnvironment.end() ? debug->second : "-all";

    std::vector<std::string> trimmed;
    if (info.isTrue("QelvanStudioTrimWineMono")) trimmed.push_back("mscoree");
    if (info.isTrue("QelvanStudioTrimWineGecko")) trimmed.push_back("mshtml");
    if (!trimmed.empty()) {
        std::string list;
        for (const auto& name : trimmed) list += (list.empty() ? "" : ",") + name;
        appendDLLOverride(list + "=");
        log->line("disabled Wine add-on loaders: " + list);
    }

    if (bundle.privateFrameworks) {
        fs::path gstreamer = *bundle.privateFrameworks / "GStreamer.framework/Versions/1.0";
        environment["GST_PLUGIN_SYSTEM_PATH_1_0"] = (gstreamer / "lib" / "gstreamer-1.0").string();
        environment["GST_PLUGIN_SCANNER_1_0"] = (gstreamer / "libexec/gstreamer-1.0/gst-plugin-scanner").string();
    }
}

Launcher::~Launcher() {
    // The session works with this launcher's file system and process table, which go with it.
    if (dockSession) dockSession->cleanup();
    dockSession.reset();
}

void Launcher::appendDLLOverride(const std::string& entry) {
    auto current = environment.find("WINEDLLOVERRIDES");
    if (current != environment.end() && !current->second.empty())
        current->second += ";" + entry;
    else
        environment["WINEDLLOVERRIDES"] = entry;
}

bool Launcher::moduleSwitch(const std::string& key, const std::string& variable) const {
    if (!info_.isTrue(key)) return false;
    auto value = environment.find(variable);
    return value == environment.end() || value->second != "0";
}

}  // namespace qelvan
