// The run's configuration as a pure function of the bundle, the environment and the library
// directory: no file is made or looked at.

#include "core/launch_configuration.h"

#include <gtest/gtest.h>

#include "support/error_matching.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::descriptionOf;

// A bundle that exists nowhere: the configuration never looks.
struct Inputs {
    Bundle bundle;
    Environment environment{{"HOME", "/home/u"}, {"PATH", "/usr/local/bin:/usr/bin"}};
    fs::path library = "/home/u/.local/share";
    std::map<std::string, InfoDictionary::Value> values;

    // No directory is created for these paths, and `info` is left as Bundle's own default, so a
    // test that never calls set() sees what a dictionary without any of the launcher's keys gives.
    Inputs() {
        bundle.directory = "/Apps/QelvanStudio.app";
        bundle.resources = bundle.directory / "Contents/Resources";
        bundle.privateFrameworks = bundle.directory / "Contents/Frameworks";
    }
    // The whole dictionary is rebuilt from `values` on each call, so keys from earlier calls stay
    // in force and a repeated key takes its newest value.
    Inputs& set(const std::string& key, InfoDictionary::Value value) {
        values[key] = std::move(value);
        bundle.info = InfoDictionary(values);
        return *this;
    }
    // Each call computes a new configuration from the inputs as they stand now, which lets a test
    // change a key or a variable between two calls and compare the results.
    LaunchConfiguration make() const { return LaunchConfiguration::make(bundle, environment, library); }
};

// With no keys set and neither TMPDIR nor XDG_RUNTIME_DIR in the environment, these values are the
// fallbacks. The edition TestVerX64 appears bare in the support path and with a leading underscore
// in the Windows subdirectory.
TEST(LaunchConfiguration, DefaultPathsAndNames) {
    LaunchConfiguration c = Inputs().make();
    EXPECT_EQ(c.supportRoot, "/home/u/.local/share/Application Support/QelvanStudio/TestVerX64");
    // The lock and the UI settings lie beside the prefix under the support root, not inside it, so
    // neither depends on the prefix existing.
    EXPECT_EQ(c.prefix, c.supportRoot / "WinePrefix");
    EXPECT_EQ(c.prefixLock, c.supportRoot / "WinePrefix.lock");
    EXPECT_EQ(c.uiSettings, c.supportRoot / "UISettings.json");
    EXPECT_EQ(c.windowsSubdirectory, "_TestVerX64");
    EXPECT_EQ(c.logDirectory, "/home/u/.local/share/Logs/QelvanStudio");
    EXPECT_EQ(c.seedB, "/Apps/QelvanStudio.app/Contents/Resources/Seed/B");
    EXPECT_EQ(c.engineRoot, "/Apps/QelvanStudio.app/Contents/Resources/WineEngine");
    EXPECT_EQ(c.runtimeCheckHelper, "/Apps/QelvanStudio.app/Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck");
    EXPECT_EQ(c.dockBridge, "/Apps/QelvanStudio.app/Contents/Frameworks/QelvanStudioDockBridge.so");
    EXPECT_EQ(c.dockIcon, "/Apps/QelvanStudio.app/Contents/Resources/AppIcon.png");
    EXPECT_EQ(c.clientUpdater, c.prefix / "drive_c/Program Files/QelvanStudio/_TestVerX64/autoupdate.exe");
    EXPECT_EQ(c.temporaryDirectory, "/tmp");
    EXPECT_EQ(c.displayName, "QelvanStudio");
    // No forced mode is an empty optional, which is distinct from any mode the key could name.
    EXPECT_FALSE(c.forcedDisplayMode);
}

// The edition "Pro" becomes the subdirectory "_Pro", and the updater's path has to follow it,
// since both name the same directory inside the prefix.
TEST(LaunchConfiguration, EditionNameFormsTheWindowsSubdirectory) {
    Inputs in;
    in.set("QelvanStudioEditionName", std::string("Pro"));
    EXPECT_EQ(in.make().windowsSubdirectory, "_Pro");
    EXPECT_EQ(in.make().clientUpdater.parent_path().filename(), "_Pro");
    // The edition from the first set() is still in the dictionary, so this also shows that an
    // explicit subdirectory is checked even when an edition could have supplied one. "a/b" is
    // refused because the value must be a single path component.
    in.set("QelvanStudioWindowsSubdirectory", std::string("a/b"));
    EXPECT_EQ(descriptionOf([&] { in.make(); }), "应用配置无效：QelvanStudioWindowsSubdirectory");
}

TEST(LaunchConfiguration, ConfigurationErrorsNameTheKey) {
    struct Case {
        const char* name;
        std::string key;
        InfoDictionary::Value value;
        std::string expected;
    };
    // `expected` is compared with what descriptionOf returns, which is "no error" when nothing was
    // thrown. A value of the wrong type counts as absent, whereas a string with a bad value stops
    // the run. The log subpath is the exception: a bad one gives way to the default.
    const std::vector<Case> cases = {
        {"legacy is not a package mode", "QelvanStudioForcedDisplayMode", std::string("legacy"),
         "应用配置无效：QelvanStudioForcedDisplayMode"},
        {"mode names are case-sensitive", "QelvanStudioForcedDisplayMode", std::string("Retina"),
         "应用配置无效：QelvanStudioForcedDisplayMode"},
        {"a number is ignored", "QelvanStudioForcedDisplayMode", std::int64_t{2}, "no error"},
        {"empty support subpath", "QelvanStudioSupportSubpath", std::string(""),
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"absolute support subpath", "QelvanStudioSupportSubpath", std::string("/etc"),
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"leading ..", "QelvanStudioSupportSubpath", std::string("../x"),
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"inner ..", "QelvanStudioSupportSubpath", std::string("a/../../x"),
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"dot and doubled slash are fine", "QelvanStudioSupportSubpath", std::string("a/./b//c/"), "no error"},
        {"bad log subpath falls back silently", "QelvanStudioLogSubpath", std::string("../../x"), "no error"},
    };
    // Each row starts from new inputs, so a bad key from one row cannot cause the error expected
    // in the next.
    for (const auto& c : cases) {
        Inputs in;
        in.set(c.key, c.value);
        EXPECT_EQ(descriptionOf([&] { in.make(); }), c.expected) << c.name;
    }
    // The table shows only that nothing was thrown; here the resulting directory is checked too,
    // and it is the same one as without the key.
    Inputs bad;
    bad.set("QelvanStudioLogSubpath", std::string("../../x"));
    EXPECT_EQ(bad.make().logDirectory, "/home/u/.local/share/Logs/QelvanStudio");
    // The accepted path is normalised: "a/./b//c/" ends up as "a/b/c". Paths compare element by
    // element, so a leftover "." or trailing slash would fail this check, while a doubled slash
    // alone would not.
    Inputs odd;
    odd.set("QelvanStudioSupportSubpath", std::string("a/./b//c/"));
    EXPECT_EQ(odd.make().supportRoot, "/home/u/.local/share/Application Support/a/b/c");
}

TEST(LaunchConfiguration, ABundleWithoutResourcesIsMissingThem) {
    Inputs in;
    // `resources` is optional, and an empty one is reported by its path relative to the bundle.
    in.bundle.resources.reset();
    EXPECT_EQ(descriptionOf([&] { in.make(); }), "应用资源缺失：Contents/Resources");
}

TEST(LaunchConfiguration, ForcedModeAndTheModuleSwitches) {
    Inputs in;
    in.set("QelvanStudioForcedDisplayMode", std::string("retina"));
    // An empty optional equals no mode, so this also proves that the key was taken.
    EXPECT_EQ(in.make().forcedDisplayMode, DisplayMode::retina);

    struct Case {
        std::string key;
        std::string variable;
        // A pointer to member lets one loop check every module against the same settings, and a
        // key wired to the wrong flag shows up as a failure.
        bool LaunchConfiguration::Switches::*flag;
    };
    const std::vector<Case> modules = {
        {"QelvanStudioNativeFolderOpen", "QELVANSTUDIO_FOLDER_OPEN", &LaunchConfiguration::Switches::folderOpen},
        {"QelvanStudioNativeBIOSSerial", "QELVANSTUDIO_BIOS_SERIAL_BRIDGE", &LaunchConfiguration::Switches::biosSerial},
        {"QelvanStudioURLCompatibility", "QELVANSTUDIO_URL_COMPATIBILITY",
         &LaunchConfiguration::Switches::urlCompatibility},
        {"QelvanStudioNativeFileDialogs", "QELVANSTUDIO_FILE_DIALOGS", &LaunchConfiguration::Switches::fileDialogs},
    };
    struct Setting {
        std::optional<InfoDictionary::Value> key;
        std::optional<std::string> variable;
        bool on;
    };
    // A module is on when its key is the boolean true and its variable is not exactly "0". An
    // empty variable or "no" therefore leaves it on, the string "true" is not a boolean and leaves
    // it off, and a missing key means off.
    const std::vector<Setting> settings = {
        {true, std::nullopt, true}, {true, "1", true},   {true, "", true},        {true, "no", true},
        {true, "0", false},         {false, std::nullopt, false}, {std::string("true"), std::nullopt, false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& module : modules) {
        for (const auto& setting : settings) {
            Inputs row;
            // Absent is a state of its own, different from false or an empty string, so the key
            // and the variable are set only when the row has them.
            if (setting.key) row.set(module.key, *setting.key);
            if (setting.variable) row.environment[module.variable] = *setting.variable;
            EXPECT_EQ(row.make().switches.*module.flag, setting.on)
                << module.key << " variable=" << setting.variable.value_or("(absent)");
        }
    }
}

// The variables are added one after another and none is removed, so the second check has both set
// and shows that XDG_RUNTIME_DIR wins over TMPDIR.
TEST(LaunchConfiguration, TheTemporaryDirectoryAndTheDisplayName) {
    Inputs in;
    in.environment["TMPDIR"] = "/var/tmp/u";
    EXPECT_EQ(in.make().temporaryDirectory, "/var/tmp/u");
    in.environment["XDG_RUNTIME_DIR"] = "/run/user/1000";
    EXPECT_EQ(in.make().temporaryDirectory, "/run/user/1000");
    in.set("CFBundleDisplayName", std::string("演示"));
    EXPECT_EQ(in.make().displayName, "演示");
}

TEST(WineEnvironment, IsBuiltFromTheLaunchersOwn) {
    Inputs in;
    in.environment["DYLD_LIBRARY_PATH"] = "/x";
    in.environment["DYLD_FALLBACK_LIBRARY_PATH"] = "/y";
    in.environment["LD_LIBRARY_PATH"] = "/z";
    // A module's switch variable must reach Wine's environment unchanged, while the inherited LANG
    // below is overwritten.
    in.environment["QELVANSTUDIO_FILE_DIALOGS"] = "0";
    in.environment["LANG"] = "C";
    LaunchConfiguration c = in.make();
    const Environment env = c.wineEnvironment("/engine/bin");
    EXPECT_EQ(env.at("LANG"), "zh_CN.UTF-8");
    EXPECT_EQ(env.at("LC_ALL"), "zh_CN.UTF-8");
    // Library search paths from the caller's shell must not reach Wine, where they could put other
    // libraries ahead of the engine's own.
    EXPECT_FALSE(env.count("DYLD_LIBRARY_PATH") || env.count("DYLD_FALLBACK_LIBRARY_PATH") ||
                 env.count("LD_LIBRARY_PATH"));
    EXPECT_EQ(env.at("WINEPREFIX"), c.prefix.string());
    EXPECT_EQ(env.at("WINEARCH"), "win64");
    // The engine's directory goes in front of the inherited PATH, so its programs are found before
    // any installed ones of the same name.
    EXPECT_EQ(env.at("PATH"), "/engine/bin:/usr/local/bin:/usr/bin");
    EXPECT_EQ(env.at("WINEDEBUG"), "-all");
    // Without a trim key there is nothing to override, and the variable stays absent instead of
    // being set empty.
    EXPECT_FALSE(env.count("WINEDLLOVERRIDES"));
    EXPECT_EQ(env.at("QELVANSTUDIO_FILE_DIALOGS"), "0");
    fs::path gst = in.bundle.directory / "Contents/Frameworks/GStreamer.framework/Versions/1.0";
    EXPECT_EQ(env.at("GST_PLUGIN_SYSTEM_PATH_1_0"), (gst / "lib/gstreamer-1.0").string());
    EXPECT_EQ(env.at("GST_PLUGIN_SCANNER_1_0"), (gst / "libexec/gstreamer-1.0/gst-plugin-scanner").string());
}

TEST(WineEnvironment, DebugPathAndOverrideVariants) {
    {
        Inputs in;
        // Without an inherited PATH the fallback is "/usr/bin:/bin". The trailing slash of the
        // directory passed below is dropped.
        in.environment.erase("PATH");
        // Set but empty is not the same as absent: it is passed on as an empty WINEDEBUG, where an
        // absent variable gives "-all".
        in.environment["QELVANSTUDIO_WINEDEBUG"] = "";
        const Environment env = in.make().wineEnvironment("/engine/bin/");
        EXPECT_EQ(env.at("PATH"), "/engine/bin:/usr/bin:/bin");
        EXPECT_EQ(env.at("WINEDEBUG"), "");
    }
    {
        Inputs in;
        in.environment["QELVANSTUDIO_WINEDEBUG"] = "warn+all,+wininet";
        EXPECT_EQ(in.make().wineEnvironment("/e").at("WINEDEBUG"), "warn+all,+wininet");
    }
    struct Case {
        std::optional<std::string> preset;
        bool mono, gecko;
        std::optional<std::string> expected;
    };
    // The trimmed loaders are joined by commas and closed with "=", Wine's form for disabling a
    // DLL. They follow a preset after a semicolon, so "d3d9=n" with both trimmed gives
    // "d3d9=n;mscoree,mshtml=". An empty preset counts as none and leaves no stray semicolon, and
    // with nothing trimmed a preset passes through untouched.
    const std::vector<Case> cases = {
        {std::nullopt, true, true, "mscoree,mshtml="},
        {"", true, true, "mscoree,mshtml="},
        {"d3d9=n", true, true, "d3d9=n;mscoree,mshtml="},
        {std::nullopt, false, true, "mshtml="},
        {std::nullopt, true, false, "mscoree="},
        {"keep", false, false, "keep"},
    };
    for (const auto& c : cases) {
        Inputs in;
        if (c.preset) in.environment["WINEDLLOVERRIDES"] = *c.preset;
        in.set("QelvanStudioTrimWineMono", c.mono);
        in.set("QelvanStudioTrimWineGecko", c.gecko);
        const Environment env = in.make().wineEnvironment("/e");
        auto it = env.find("WINEDLLOVERRIDES");
        // This has to be an ASSERT: it leaves the test when presence is not as expected, and the
        // iterator is dereferenced below.
        ASSERT_EQ(it != env.end(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(it->second, *c.expected);
        }
    }
}

}  // namespace
}  // namespace qelvan
