#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "compat/display_mode.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/info_dictionary.h"

namespace qelvan {

// Every path, switch and setting of one launcher run, worked out once from the bundle, the
// launcher's own environment and the user's library directory, and read by everyone who needs
// a piece of it. Nothing here touches the disk: what exists is checked by those who use it.
struct LaunchConfiguration {
    // A module is on when its information-dictionary key is the boolean true and its
    // environment variable is absent or not exactly "0".
    struct Switches {
        bool nativeDiskSerial = false;
        bool trimWineMono = false;
        bool trimWineGecko = false;
        bool folderOpen = false;
        bool biosSerial = false;
        bool urlCompatibility = false;
        bool fileDialogs = false;
    };

    // Fails with the first configuration error (LauncherError): the forced display mode, a
    // bundle without resources, the support subpath, the Windows subdirectory.
    static LaunchConfiguration make(const Bundle& bundle, const Environment& environment,
                                    const std::filesystem::path& libraryDirectory);

    // The validated relative path under `key`, or `fallback` when the key is absent or not a
    // string. Empty, absolute and ".."-containing values fail with the key's configuration error.
    static std::string bundleRelativeSubpath(const InfoDictionary& info, const std::string& key,
                                             const std::string& fallback);

    // The launcher's own environment, and its information dictionary.
    Environment environment;
    InfoDictionary info;
    // "CFBundleDisplayName" when it is a string, else "QelvanStudio".
    std::string displayName;

    // The bundle.
    std::filesystem::path bundleDirectory;
    std::filesystem::path resources;
    std::optional<std::filesystem::path> privateFrameworks;
    std::filesystem::path seedB;
    std::filesystem::path engineRoot;
    std::filesystem::path runtimeCheckHelper;
    std::filesystem::path dockBridge;
    std::filesystem::path dockIcon;
    std::filesystem::path folderOpenHelper;
    std::filesystem::path urlCompatibilityDirectory;
    std::filesystem::path fileDialogBridgeDirectory;

    // The user's side.
    std::filesystem::path libraryDirectory;
    std::filesystem::path supportRoot;
    std::filesystem::path prefix;
    std::filesystem::path prefixLock;
    std::filesystem::path uiSettings;
    std::filesystem::path logDirectory;
    // Where the dock session and the reopen socket live.
    std::filesystem::path temporaryDirectory;
    std::string windowsSubdirectory;
    // The client's updater inside the prefix, and the same place in another prefix.
    std::filesystem::path clientUpdater;
    std::filesystem::path clientUpdaterIn(const std::filesystem::path& prefixDirectory) const;

    std::optional<DisplayMode> forcedDisplayMode;
    Switches switches;
    // "QELVANSTUDIO_WINEDEBUG" when set (even empty), else "-all".
    std::string wineDebug;
    // The Windows add-on loaders switched off ("mscoree", "mshtml"), in that order, and as
    // the comma list the log and the DLL override name them by.
    std::vector<std::string> trimmedLoaders;
    std::string trimmedLoaderList() const;

    // The environment of every Wine process, before the bootstrap adds its modules' DLL
    // overrides: the launcher's own with the forced locale, the Wine settings, the engine's
    // `binDirectory` first on PATH, the trimmed loaders and the GStreamer paths, and without
    // the dynamic loaders' search paths.
    Environment wineEnvironment(const std::filesystem::path& binDirectory) const;
    // Adds `entry` to a Wine environment's WINEDLLOVERRIDES, after what is there.
    static void appendDLLOverride(Environment& wine, const std::string& entry);
};

}  // namespace qelvan
