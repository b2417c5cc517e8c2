/*
 * Turns the bundle, its information dictionary and the launcher's environment into one set of
 * paths and switches, then derives Wine's environment from it. make() fills the fields in
 * dependency order, since later paths build on the resources, support root and Windows
 * subdirectory set before them, and it throws at the first setting it cannot accept.
 * wineEnvironment() afterwards reads only those stored fields and the engine directory it is
 * given, so it can be called repeatedly with the same result.
 */
#include "core/launch_configuration.h"

#include "base/launcher_error.h"
#include "platform/dock_bridge_library.h"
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
    // Empty pieces are dropped, so "a//b/" gives "a" and "b". After a trailing slash start equals
    // the size, where substr still returns an empty string instead of throwing.
    while (start <= value.size()) {
        std::size_t slash = value.find('/', start);
        std::string piece = value.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!piece.empty()) components.push_back(piece);
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return components;
}

// A lone "/" is kept, because stripping it would leave an empty path.
std::string withoutTrailingSlash(const fs::path& path) {
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

bool moduleSwitch(const InfoDictionary& info, const Environment& environment, const std::string& key,
                  const std::string& variable) {
    // The dictionary key decides first: the environment can switch a bundled module off but never
    // on. Only the exact text "0" does so; an empty value or "false" leaves the module on.
    if (!info.isTrue(key)) return false;
    auto value = environment.find(variable);
    return value == environment.end() || value->second != "0";
}

}  // namespace

std::string LaunchConfiguration::bundleRelativeSubpath(const InfoDictionary& info, const std::string& key,
                                                       const std::string& fallback) {
    // The fallback goes through the same checks as a configured value. Only a whole ".." component
    // is refused, so "a/../b" fails while "a..b" passes, and an accepted value is returned exactly
    // as written.
    std::string value = info.string(key).value_or(fallback);
    bool valid = !value.empty() && value.front() != '/';
    for (const auto& component : pathComponents(value)) valid = valid && component != "..";
    if (!valid) throw LauncherError::invalidConfiguration(key);
    return value;
}

LaunchConfiguration LaunchConfiguration::make(const Bundle& bundle, const Environment& environment,
                                              const fs::path& libraryDirectory) {
    const InfoDictionary& info = bundle.info;
    LaunchConfiguration c;
    c.environment = environment;
    c.info = info;
    c.displayName = info.string("CFBundleDisplayName").value_or("QelvanStudio");

    // An absent key leaves the mode unforced. Legacy is a value the parser knows, yet it is
    // refused here just like an unknown one.
    if (auto forced = info.string("QelvanStudioForcedDisplayMode")) {
        auto mode = displayModeFromRawValue(*forced);
        if (!mode || *mode == DisplayMode::legacy)
            throw LauncherError::invalidConfiguration("QelvanStudioForcedDisplayMode");
        c.forcedDisplayMode = mode;
    }

    c.bundleDirectory = bundle.directory;
    if (!bundle.resources) throw LauncherError::missingResource("Contents/Resources");
    c.resources = *bundle.resources;
    c.privateFrameworks = bundle.privateFrameworks;
    c.seedB = c.resources / "Seed/B";
    c.engineRoot = c.resources / "WineEngine";
    c.runtimeCheckHelper = bundle.directory / "Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck";
    // The ".." is resolved on the text alone, without following symbolic links:
    // "Contents/Resources/../Frameworks" becomes "Contents/Frameworks".
    c.dockBridge = (c.resources / ".." / "Frameworks" / kDockBridgeFileName).lexically_normal();
    c.dockIcon = c.resources / kDockIconFileName;
    c.folderOpenHelper = c.resources / "FolderOpenCompatibility/qelvanstudio-folder-open.exe";
    c.urlCompatibilityDirectory = c.resources / "URLCompatibility";
    c.fileDialogBridgeDirectory = c.resources / "FileDialogBridge";

    c.libraryDirectory = libraryDirectory;
    const std::string support =
        bundleRelativeSubpath(info, "QelvanStudioSupportSubpath", "QelvanStudio/TestVerX64");
    // With the default subpath this is "Application Support/QelvanStudio/TestVerX64" under the
    // library directory. The lock file lies beside the prefix, not inside it, so its path does not
    // depend on the prefix existing.
    c.supportRoot = fs::path(withoutTrailingSlash(libraryDirectory / "Application Support" / support)).lexically_normal();
    c.prefix = c.supportRoot / "WinePrefix";
    c.prefixLock = c.supportRoot / "WinePrefix.lock";
    c.uiSettings = c.supportRoot / "UISettings.json";
    c.temporaryDirectory = userTemporaryDirectory(environment);

    const std::string edition = info.string("QelvanStudioEditionName").value_or("TestVerX64");
    // The edition name matters only when the subdirectory key gives no string; with neither set
    // the result is "_TestVerX64".
    c.windowsSubdirectory = bundleRelativeSubpath(info, "QelvanStudioWindowsSubdirectory", "_" + edition);
    // The subpath check would let "a/b" through, but this value has to be a single directory name.
    if (c.windowsSubdirectory.find('/') != std::string::npos)
        throw LauncherError::invalidConfiguration("QelvanStudioWindowsSubdirectory");
    // clientUpdaterIn() reads windowsSubdirectory, so this must come after it has been set and
    // checked.
    c.clientUpdater = c.clientUpdaterIn(c.prefix);

    std::string logSubpath;
    // Unlike the support subpath, a bad log subpath does not stop the launch; the default
    // directory is used instead.
    try {
        logSubpath = bundleRelativeSubpath(info, "QelvanStudioLogSubpath", "QelvanStudio");
    } catch (const Error&) {
        logSubpath = "QelvanStudio";
    }
    c.logDirectory = libraryDirectory / "Logs" / logSubpath;

    // These three follow the dictionary alone; the four module switches below can also be turned
    // off through the environment.
    c.switches.nativeDiskSerial = info.isTrue("QelvanStudioNativeDiskSerial");
    c.switches.trimWineMono = info.isTrue("QelvanStudioTrimWineMono");
    c.switches.trimWineGecko = info.isTrue("QelvanStudioTrimWineGecko");
    c.switches.folderOpen = moduleSwitch(info, environment, "QelvanStudioNativeFolderOpen", "QELVANSTUDIO_FOLDER_OPEN");
    c.switches.biosSerial =
        moduleSwitch(info, environment, "QelvanStudioNativeBIOSSerial", "QELVANSTUDIO_BIOS_SERIAL_BRIDGE");
    c.switches.urlCompatibility =
        moduleSwitch(info, environment, "QelvanStudioURLCompatibility", "QELVANSTUDIO_URL_COMPATIBILITY");
    c.switches.fileDialogs =
        moduleSwitch(info, environment, "QelvanStudioNativeFileDialogs", "QELVANSTUDIO_FILE_DIALOGS");
    // The push order fixes the order of the joined list: with both trimmed it reads
    // "mscoree,mshtml".
    if (c.switches.trimWineMono) c.trimmedLoaders.push_back("mscoree");
    if (c.switches.trimWineGecko) c.trimmedLoaders.push_back("mshtml");

    auto debug = environment.find("QELVANSTUDIO_WINEDEBUG");
    c.wineDebug = debug != environment.end() ? debug->second : "-all";
    return c;
}

std::string LaunchConfiguration::trimmedLoaderList() const {
    std::string list;
    for (const auto& name : trimmedLoaders) list += (list.empty() ? "" : ",") + name;
    return list;
}

void LaunchConfiguration::appendDLLOverride(Environment& wine, const std::string& entry) {
    auto current = wine.find("WINEDLLOVERRIDES");
    // An empty value is replaced instead of extended, which avoids a leading ";". Otherwise
    // "user=n" with the entry "mscoree=" becomes "user=n;mscoree=", keeping the user's own
    // overrides.
    if (current != wine.end() && !current->second.empty())
        current->second += ";" + entry;
    else
        wine["WINEDLLOVERRIDES"] = entry;
}

fs::path LaunchConfiguration::clientUpdaterIn(const fs::path& prefixDirectory) const {
    return prefixDirectory / "drive_c/Program Files/QelvanStudio" / windowsSubdirectory / "autoupdate.exe";
}

Environment LaunchConfiguration::wineEnvironment(const fs::path& binDirectory) const {
    // Works on a copy, so the launcher's stored environment stays as it was for later callers.
    Environment wine = environment;
    wine["LANG"] = kLocale;
    // LC_ALL outranks LANG and every other LC_ variable, so individual LC_ settings inherited from
    // the user cannot change the locale.
    wine["LC_ALL"] = kLocale;
    // The dynamic loader's search paths of the launcher's own environment must not reach the
    // engine, on either loader's spelling.
    for (const char* name : {"DYLD_LIBRARY_PATH", "DYLD_FALLBACK_LIBRARY_PATH", "LD_LIBRARY_PATH"}) wine.erase(name);
    wine["WINEPREFIX"] = prefix.string();
    wine["WINEARCH"] = "win64";
    auto path = environment.find("PATH");
    // The engine's directory goes first so that its programs are found before the host's of the
    // same name. The default list is used only when PATH is absent.
    wine["PATH"] = withoutTrailingSlash(binDirectory) + ":" +
                   (path != environment.end() ? path->second : std::string("/usr/bin:/bin"));
    wine["WINEDEBUG"] = wineDebug;
    // Nothing after the "=" is an empty load order, which tells Wine not to load those DLLs. With
    // both trimmed the entry is "mscoree,mshtml=".
    if (!trimmedLoaders.empty()) appendDLLOverride(wine, trimmedLoaderList() + "=");
    // Without a private frameworks directory, GStreamer variables inherited from the launcher's
    // environment pass through unchanged.
    if (privateFrameworks) {
        fs::path gstreamer = *privateFrameworks / "GStreamer.framework/Versions/1.0";
        wine["GST_PLUGIN_SYSTEM_PATH_1_0"] = (gstreamer / "lib" / "gstreamer-1.0").string();
        wine["GST_PLUGIN_SCANNER_1_0"] = (gstreamer / "libexec/gstreamer-1.0/gst-plugin-scanner").string();
    }
    return wine;
}

}  // namespace qelvan
