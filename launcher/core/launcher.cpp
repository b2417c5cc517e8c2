#include "core/launcher.h"

#include <cmath>
#include <map>

#include "compat/host_display_fonts.h"
#include "core/launcher_error.h"
#include "platform/file_system.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "platform/user_directories.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

const char* const kLocale = "zh_CN.UTF-8";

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

EngineTools Launcher::findEngineTools(const fs::path& root) {
    std::error_code ec;
    fs::recursive_directory_iterator walk(root, ec);
    if (ec) throw LauncherError::engineExecutableMissing("wine64 或 wine");
    std::map<std::string, fs::path> accepted;
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::path& path = it->path();
        std::string name = path.filename().string();
        if (!name.empty() && name.front() == '.') {
            it.disable_recursion_pending();
            continue;
        }
        if (name != "wine64" && name != "wine" && name != "wineboot") continue;
        std::optional<files::FileKind> kind;
        try {
            kind = files::kindOf(path);
        } catch (const Error&) {
            continue;
        }
        if (kind != files::FileKind::regular && kind != files::FileKind::symbolicLink) continue;
        if (!files::isExecutableFile(path)) continue;
        accepted[name] = path;
    }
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

Launcher::Launcher(const Bundle& bundle, const Environment& processEnvironment, const HostServices& services)
    : bundleDirectory(bundle.directory),
      info_(bundle.info),
      services_(services),
      processEnvironment_(processEnvironment) {
    const InfoDictionary& info = bundle.info;
    if (!services_.processes) {
        ownedProcesses_ = makeProcessTable();
        services_.processes = ownedProcesses_.get();
    }
    if (!services_.applications) {
        ownedApplications_ = makeRunningApplications();
        services_.applications = ownedApplications_.get();
    }
    displayScale = displayScaleOf(services.mainDisplayMode ? services.mainDisplayMode() : std::nullopt);
    chineseFamily = HostDisplayFonts(fonts()).chineseFamily();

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
    if (!files::exists(seedB)) throw LauncherError::missingResource("B");
    if (!files::exists(engineRoot)) throw LauncherError::missingResource("WineEngine");

    fs::path library = userLibraryDirectory(processEnvironment);
    home_ = homeDirectory(processEnvironment);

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
    log = std::make_unique<LogWriter>(library / "Logs" / logSubpath);

    tools = findEngineTools(engineRoot);

    if (info.isTrue("QelvanStudioNativeDiskSerial"))
        log->line("native physical disk serial bridge bundled; CPU query unchanged");

    // The Wine environment.
    environment = processEnvironment;
    environment["LANG"] = kLocale;
    environment["LC_ALL"] = kLocale;
    log->line(std::string("Wine locale fixed: LANG=") + kLocale + " LC_ALL=" + kLocale +
              "; Windows ANSI code page 936");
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

Launcher::~Launcher() = default;

const FontCatalogue& Launcher::fonts() const {
    // Without a catalogue the host has no font to offer.
    struct NoFonts : FontCatalogue {
        std::unique_ptr<Font> fontNamed(const std::string&) const override { return nullptr; }
    };
    static const NoFonts none;
    return services_.fonts ? *services_.fonts : none;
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
