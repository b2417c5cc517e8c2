#include "core/launcher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/launcher_error.h"
#include "platform/fontconfig_catalogue.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::writeText;

void makeExecutable(const fs::path& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
    fs::create_directories(path.parent_path());
    writeText(path, text);
    ::chmod(path.c_str(), 0755);
}

// A bundle with a resources directory, a seed and a one-file engine; the user's home is
// inside the same temporary directory.
struct Fixture {
    TempDir dir;
    Bundle bundle;
    Environment environment;
    FontconfigCatalogue fonts{testing::testFontconfigFile()};
    HostServices services;

    Fixture() {
        services.fonts = &fonts;
        bundle.directory = dir / "QelvanStudio.app";
        bundle.resources = bundle.directory / "Contents/Resources";
        bundle.privateFrameworks = bundle.directory / "Contents/Frameworks";
        fs::create_directories(*bundle.resources / "Seed/B");
        makeExecutable(*bundle.resources / "WineEngine/bin/wine64");
        environment = {{"HOME", (dir / "home").string()}, {"PATH", "/usr/local/bin:/usr/bin"}};
    }
    void set(const std::string& key, InfoDictionary::Value value) {
        values[key] = std::move(value);
        bundle.info = InfoDictionary(values);
    }
    Launcher make() { return Launcher(bundle, environment, services); }

    std::map<std::string, InfoDictionary::Value> values;
};

std::string errorOf(Fixture& fixture) {
    try {
        fixture.make();
    } catch (const Error& error) {
        return error.description();
    }
    return "no error";
}

TEST(LauncherConfiguration, DefaultPathsAndNames) {
    Fixture f;
    Launcher launcher = f.make();
    fs::path library = f.dir / "home/.local/share";
    EXPECT_EQ(launcher.supportRoot, library / "Application Support/QelvanStudio/TestVerX64");
    EXPECT_EQ(launcher.prefix, launcher.supportRoot / "WinePrefix");
    EXPECT_EQ(launcher.windowsSubdirectory, "_TestVerX64");
    EXPECT_EQ(launcher.log->path().parent_path(), library / "Logs/QelvanStudio");
    EXPECT_EQ(launcher.tools.wine, *f.bundle.resources / "WineEngine/bin/wine64");
    EXPECT_FALSE(launcher.tools.wineboot);
    EXPECT_FALSE(fs::exists(launcher.supportRoot));
    EXPECT_FALSE(launcher.forcedDisplayMode);
    EXPECT_EQ(launcher.displayScale, 1.0);
}

TEST(LauncherConfiguration, EditionNameFormsTheWindowsSubdirectory) {
    Fixture f;
    f.set("QelvanStudioEditionName", std::string("Pro"));
    EXPECT_EQ(f.make().windowsSubdirectory, "_Pro");
    f.set("QelvanStudioWindowsSubdirectory", std::string("a/b"));
    EXPECT_EQ(errorOf(f), "应用配置无效：QelvanStudioWindowsSubdirectory");
}

TEST(LauncherConfiguration, ConfigurationErrorsNameTheKey) {
    struct Case {
        const char* name;
        std::string key;
        InfoDictionary::Value value;
        std::string expected;
    };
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
    for (const auto& c : cases) {
        Fixture f;
        f.set(c.key, c.value);
        EXPECT_EQ(errorOf(f), c.expected) << c.name;
    }
}

TEST(LauncherConfiguration, ForcedModeAndDisplayScale) {
    Fixture f;
    f.set("QelvanStudioForcedDisplayMode", std::string("retina"));
    f.services.mainDisplayMode = [] { return DisplayModeSize{96, 192}; };
    Launcher launcher = f.make();
    EXPECT_EQ(launcher.forcedDisplayMode, DisplayMode::retina);
    EXPECT_EQ(launcher.displayScale, 2.0);
    EXPECT_EQ(Launcher::displayScaleOf(DisplayModeSize{0, 2880}), 1.0);
    EXPECT_EQ(Launcher::displayScaleOf(std::nullopt), 1.0);
}

TEST(LauncherConfiguration, MissingResourcesInOrder) {
    Fixture f;
    f.bundle.resources.reset();
    EXPECT_EQ(errorOf(f), "应用资源缺失：Contents/Resources");
    Fixture g;
    fs::remove_all(*g.bundle.resources / "Seed/B");
    fs::remove_all(*g.bundle.resources / "WineEngine");
    EXPECT_EQ(errorOf(g), "应用资源缺失：B");
    Fixture h;
    fs::remove_all(*h.bundle.resources / "WineEngine");
    EXPECT_EQ(errorOf(h), "应用资源缺失：WineEngine");
}

TEST(LauncherConfiguration, LogDirectoryThatCannotBeCreatedFails) {
    Fixture f;
    fs::create_directories(f.dir / "home/.local/share/Logs");
    writeText(f.dir / "home/.local/share/Logs/QelvanStudio", "in the way");
    EXPECT_THROW(f.make(), Error);
}

TEST(EngineTools, PrefersWine64AndSkipsWhatCannotRun) {
    TempDir dir;
    makeExecutable(dir / "engine/bin/wine");
    EXPECT_EQ(Launcher::findEngineTools(testing::hostFiles(), dir / "engine").wine, dir / "engine/bin/wine");
    makeExecutable(dir / "engine/lib/wine64");
    makeExecutable(dir / "engine/lib/wineboot");
    auto tools = Launcher::findEngineTools(testing::hostFiles(), dir / "engine");
    EXPECT_EQ(tools.wine, dir / "engine/lib/wine64");
    EXPECT_EQ(tools.wineboot, dir / "engine/lib/wineboot");
    EXPECT_EQ(tools.binDirectory, dir / "engine/lib");

    TempDir other;
    fs::create_directories(other / "engine/wine64");                            // a directory
    writeText(other / "engine/wine", "not executable");                        // no x bit
    makeExecutable(other / "engine/.hidden/wine64");                           // hidden tree
    try {
        Launcher::findEngineTools(testing::hostFiles(), other / "engine");
        FAIL() << "an engine without a usable loader was accepted";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), "Wine Engine 中找不到可执行文件：wine64 或 wine");
    }
    EXPECT_THROW(Launcher::findEngineTools(testing::hostFiles(), other / "missing"), Error);
}

// A file system on which one directory cannot be listed.
class UnlistableDirectory : public testing::FaultyFileSystem {
public:
    explicit UnlistableDirectory(fs::path directory) : directory_(std::move(directory)) {}
    std::vector<std::string> directoryNames(const fs::path& d) override {
        if (d == directory_) throw posixError(EACCES, "无法读取目录：" + d.string());
        return FaultyFileSystem::directoryNames(d);
    }

private:
    fs::path directory_;
};

TEST(LauncherConfiguration, EngineToolsAreFoundPastADirectoryThatCannotBeRead) {
    TempDir dir;
    makeExecutable(dir / "engine/a-locked/wine64");
    makeExecutable(dir / "engine/bin/wine64");
    UnlistableDirectory files(dir / "engine/a-locked");
    EXPECT_EQ(Launcher::findEngineTools(files, dir / "engine").wine, dir / "engine/bin/wine64");
}

TEST(WineEnvironment, IsBuiltFromTheLaunchersOwn) {
    Fixture f;
    f.environment["DYLD_LIBRARY_PATH"] = "/x";
    f.environment["DYLD_FALLBACK_LIBRARY_PATH"] = "/y";
    f.environment["LD_LIBRARY_PATH"] = "/z";
    f.environment["QELVANSTUDIO_FILE_DIALOGS"] = "0";
    f.environment["LANG"] = "C";
    Launcher launcher = f.make();
    const auto& env = launcher.environment;
    EXPECT_EQ(env.at("LANG"), "zh_CN.UTF-8");
    EXPECT_EQ(env.at("LC_ALL"), "zh_CN.UTF-8");
    EXPECT_FALSE(env.count("DYLD_LIBRARY_PATH") || env.count("DYLD_FALLBACK_LIBRARY_PATH") ||
                 env.count("LD_LIBRARY_PATH"));
    EXPECT_EQ(env.at("WINEPREFIX"), launcher.prefix.string());
    EXPECT_EQ(env.at("WINEARCH"), "win64");
    EXPECT_EQ(env.at("PATH"), launcher.tools.binDirectory.string() + ":/usr/local/bin:/usr/bin");
    EXPECT_EQ(env.at("WINEDEBUG"), "-all");
    EXPECT_FALSE(env.count("WINEDLLOVERRIDES"));
    EXPECT_EQ(env.at("QELVANSTUDIO_FILE_DIALOGS"), "0");
    fs::path gst = f.bundle.directory / "Contents/Frameworks/GStreamer.framework/Versions/1.0";
    EXPECT_EQ(env.at("GST_PLUGIN_SYSTEM_PATH_1_0"), (gst / "lib/gstreamer-1.0").string());
    EXPECT_EQ(env.at("GST_PLUGIN_SCANNER_1_0"), (gst / "libexec/gstreamer-1.0/gst-plugin-scanner").string());

    std::string log = testing::readText(launcher.log->path());
    EXPECT_NE(log.find("] Wine locale fixed: LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; Windows ANSI code page 936\n"),
              std::string::npos);
    EXPECT_NE(log.find("] Wine library search isolated: bundled rpaths; global DYLD library paths cleared\n"),
              std::string::npos);
}

TEST(WineEnvironment, DebugPathAndOverrideVariants) {
    {
        Fixture f;
        f.environment.erase("PATH");
        f.environment["QELVANSTUDIO_WINEDEBUG"] = "";
        Launcher launcher = f.make();
        EXPECT_EQ(launcher.environment.at("PATH"), launcher.tools.binDirectory.string() + ":/usr/bin:/bin");
        EXPECT_EQ(launcher.environment.at("WINEDEBUG"), "");
    }
    {
        Fixture f;
        f.environment["QELVANSTUDIO_WINEDEBUG"] = "warn+all,+wininet";
        EXPECT_EQ(f.make().environment.at("WINEDEBUG"), "warn+all,+wininet");
    }
    struct Case {
        std::optional<std::string> preset;
        bool mono, gecko;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {std::nullopt, true, true, "mscoree,mshtml="},
        {"", true, true, "mscoree,mshtml="},
        {"d3d9=n", true, true, "d3d9=n;mscoree,mshtml="},
        {std::nullopt, false, true, "mshtml="},
        {std::nullopt, true, false, "mscoree="},
        {"keep", false, false, "keep"},
    };
    for (const auto& c : cases) {
        Fixture f;
        if (c.preset) f.environment["WINEDLLOVERRIDES"] = *c.preset;
        f.set("QelvanStudioTrimWineMono", c.mono);
        f.set("QelvanStudioTrimWineGecko", c.gecko);
        f.set("QelvanStudioNativeDiskSerial", true);
        Launcher launcher = f.make();
        auto it = launcher.environment.find("WINEDLLOVERRIDES");
        ASSERT_EQ(it != launcher.environment.end(), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(it->second, *c.expected);
        }
        std::string log = testing::readText(launcher.log->path());
        EXPECT_NE(log.find("native physical disk serial bridge bundled; CPU query unchanged"), std::string::npos);
        const std::string list = std::string(c.mono ? "mscoree" : "") + (c.mono && c.gecko ? "," : "") +
                                 (c.gecko ? "mshtml" : "");
        if (c.mono || c.gecko) {
            EXPECT_NE(log.find("] disabled Wine add-on loaders: " + list + "\n"), std::string::npos) << log;
        } else {
            EXPECT_EQ(log.find("disabled Wine add-on loaders"), std::string::npos) << log;
        }
    }
}

}  // namespace
}  // namespace qelvan
