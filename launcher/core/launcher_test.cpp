/*
 * Builds real launchers over a fake engine bundle on disk and checks what construction alone
 * settles: the engine's programs, the log, the display scale, the Wine environment and the errors
 * that stop it. Host services come from the test support and single entries are replaced where a
 * test needs another display or a gap. The engine search is also called directly on small
 * temporary trees, because its preferences are easier to show without a whole bundle. Log checks
 * read the file back while the launcher is still alive, so they rely on lines reaching it as they
 * are written.
 */
#include "core/launcher.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/error_matching.h"
#include "support/fake_engine_bundle.h"
#include "support/faulty_file_system.h"
#include "support/host_services.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::descriptionOf;
using testing::FakeEngineBundle;
using testing::TempDir;
using testing::writeText;

// The mode is set after writing, since a newly written file has no execute bit and the engine
// search would pass over it.
void makeExecutable(const fs::path& path, const std::string& text = "#!/bin/sh\nexit 0\n") {
    fs::create_directories(path.parent_path());
    writeText(path, text);
    ::chmod(path.c_str(), 0755);
}

// The launcher is destroyed at once; only the error its construction threw, if any, is kept as
// text.
std::string launcherError(const FakeEngineBundle& bundle) {
    return descriptionOf([&] { bundle.launcher(testing::hostServices()); });
}

TEST(Launcher, FindsItsEngineAndOpensItsLogWithoutMakingTheSupportDirectory) {
    FakeEngineBundle bundle;
    auto launcher = bundle.launcher(testing::hostServices());
    fs::path library = bundle.home / ".local/share";
    EXPECT_EQ(launcher->log().path().parent_path(), library / "Logs/QelvanStudio");
    EXPECT_EQ(launcher->tools().tools().wine, bundle.engine / "bin/wine64");
    // The fake engine has no wineboot, which is a valid engine: the tool is optional and its
    // absence is no error.
    EXPECT_FALSE(launcher->tools().tools().wineboot);
    // Construction may leave the log behind but must not touch the support directory; that is left
    // to the bootstrap.
    EXPECT_FALSE(fs::exists(launcher->configuration().supportRoot));
    EXPECT_EQ(launcher->bootstrap().displayScale(), 1.0);
}

TEST(Launcher, TheDisplayScaleComesFromTheMainDisplaysMode) {
    FakeEngineBundle bundle;
    HostServices services = testing::hostServices();
    // The mode gives the width in points first and in pixels second, so 192 / 96 makes a scale of
    // 2.0.
    services.mainDisplayMode = [] { return DisplayModeSize{96, 192}; };
    EXPECT_EQ(bundle.launcher(services)->bootstrap().displayScale(), 2.0);
    // A width of 0 points would divide by zero, so it falls back to 1.0, just as having no mode
    // does.
    EXPECT_EQ(Bootstrap::displayScaleOf(DisplayModeSize{0, 2880}), 1.0);
    EXPECT_EQ(Bootstrap::displayScaleOf(std::nullopt), 1.0);
}

// With both missing, the seed is the one reported because it is checked first. The second bundle
// keeps its seed, so the engine's own error can show.
TEST(Launcher, MissingResourcesInOrder) {
    FakeEngineBundle g;
    fs::remove_all(g.resources / "Seed/B");
    fs::remove_all(g.engine);
    EXPECT_EQ(launcherError(g), "应用资源缺失：B");
    FakeEngineBundle h;
    fs::remove_all(h.engine);
    EXPECT_EQ(launcherError(h), "应用资源缺失：WineEngine");
}

TEST(Launcher, LogDirectoryThatCannotBeCreatedFails) {
    FakeEngineBundle bundle;
    fs::create_directories(bundle.home / ".local/share/Logs");
    // A regular file stands where the log directory should go, so creating the directory fails
    // whatever the user's permissions are.
    writeText(bundle.home / ".local/share/Logs/QelvanStudio", "in the way");
    EXPECT_THROW(bundle.launcher(testing::hostServices()), Error);
}

TEST(EngineTools, PrefersWine64AndSkipsWhatCannotRun) {
    TempDir dir;
    // With only `wine` present it is accepted as the loader. Once a wine64 exists in another
    // directory, that one wins: the name counts for more than the place.
    makeExecutable(dir / "engine/bin/wine");
    EXPECT_EQ(ToolRunner::findEngineTools(testing::hostFiles(), dir / "engine").wine, dir / "engine/bin/wine");
    makeExecutable(dir / "engine/lib/wine64");
    makeExecutable(dir / "engine/lib/wineboot");
    auto tools = ToolRunner::findEngineTools(testing::hostFiles(), dir / "engine");
    EXPECT_EQ(tools.wine, dir / "engine/lib/wine64");
    EXPECT_EQ(tools.wineboot, dir / "engine/lib/wineboot");
    // The directory follows the chosen loader, not the bin directory where the passed-over `wine`
    // lies. It matters because it goes to the front of Wine's PATH.
    EXPECT_EQ(tools.binDirectory, dir / "engine/lib");

    TempDir other;
    fs::create_directories(other / "engine/wine64");                            // a directory
    writeText(other / "engine/wine", "not executable");                        // no x bit
    makeExecutable(other / "engine/.hidden/wine64");                           // hidden tree
    EXPECT_EQ(descriptionOf([&] { ToolRunner::findEngineTools(testing::hostFiles(), other / "engine"); }),
              "Wine Engine 中找不到可执行文件：wine64 或 wine");
    // A root that does not exist is an error too, not an empty result.
    EXPECT_THROW(ToolRunner::findEngineTools(testing::hostFiles(), other / "missing"), Error);
}

// A file system on which one directory cannot be listed.
class UnlistableDirectory : public testing::FaultyFileSystem {
public:
    explicit UnlistableDirectory(fs::path directory) : directory_(std::move(directory)) {}
    // Only the one directory fails and every other goes to the base class. Throwing here works for
    // any user, whereas permission bits would not stop a test run as root.
    std::vector<std::string> directoryNames(const fs::path& d) override {
        if (d == directory_) throw posixError(EACCES, "无法读取目录：" + d.string());
        return FaultyFileSystem::directoryNames(d);
    }

private:
    fs::path directory_;
};

// The unreadable directory holds a wine64 as well, so the search must neither let the error escape
// nor return the program it could not list.
TEST(EngineTools, AreFoundPastADirectoryThatCannotBeRead) {
    TempDir dir;
    makeExecutable(dir / "engine/a-locked/wine64");
    makeExecutable(dir / "engine/bin/wine64");
    UnlistableDirectory files(dir / "engine/a-locked");
    EXPECT_EQ(ToolRunner::findEngineTools(files, dir / "engine").wine, dir / "engine/bin/wine64");
}

TEST(WineEnvironment, TheLauncherRunsToolsWithItAndLogsItsSettings) {
    FakeEngineBundle bundle;
    bundle.environment["LD_LIBRARY_PATH"] = "/z";
    auto launcher = bundle.launcher(testing::hostServices());
    const Environment& env = launcher->tools().environment();
    // The configuration's own environment is the baseline. Only the named variables are compared,
    // because the launcher adds further ones for the locale and fonts on top.
    const Environment configured = launcher->configuration().wineEnvironment(bundle.engine / "bin");
    for (const char* name : {"LANG", "LC_ALL", "WINEPREFIX", "WINEARCH", "PATH", "WINEDEBUG"})
        EXPECT_EQ(env.at(name), configured.at(name)) << name;
    EXPECT_FALSE(env.count("LD_LIBRARY_PATH"));
    EXPECT_EQ(env.at("PATH"), (bundle.engine / "bin").string() + ":/usr/bin:/bin");

    std::string log = testing::readText(launcher->log().path());
    // The bracket in front and the newline behind tie the match to a complete message, so a longer
    // or altered line fails.
    EXPECT_NE(log.find("] Wine locale fixed: LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; Windows ANSI code page 936\n"),
              std::string::npos);
    EXPECT_NE(log.find("] Wine library search isolated: bundled rpaths; global DYLD library paths cleared\n"),
              std::string::npos);
}

TEST(WineEnvironment, TheTrimmedLoadersAndTheDiskSerialAreLogged) {
    struct Case {
        bool mono, gecko;
    };
    // All four combinations are needed, since the comma belongs in the list only when both loaders
    // are trimmed.
    for (const auto& c : std::vector<Case>{{true, true}, {false, true}, {true, false}, {false, false}}) {
        FakeEngineBundle bundle;
        bundle.info["QelvanStudioTrimWineMono"] = c.mono;
        bundle.info["QelvanStudioTrimWineGecko"] = c.gecko;
        bundle.info["QelvanStudioNativeDiskSerial"] = true;
        auto launcher = bundle.launcher(testing::hostServices());
        std::string log = testing::readText(launcher->log().path());
        EXPECT_NE(log.find("native physical disk serial bridge bundled; CPU query unchanged"), std::string::npos);
        const std::string list = std::string(c.mono ? "mscoree" : "") + (c.mono && c.gecko ? "," : "") +
                                 (c.gecko ? "mshtml" : "");
        if (c.mono || c.gecko) {
            EXPECT_NE(log.find("] disabled Wine add-on loaders: " + list + "\n"), std::string::npos) << log;
        } else {
            // With nothing trimmed the line is left out altogether, not written with an empty
            // list.
            EXPECT_EQ(log.find("disabled Wine add-on loaders"), std::string::npos) << log;
        }
    }
}

TEST(HostServices, ALauncherRefusesServicesLeftUnset) {
    FakeEngineBundle bundle;
    HostServices services = testing::hostServices();
    // One missing service is enough. Completeness is checked before anything else in construction,
    // and the failure is a std::invalid_argument because it is a mistake of the calling code, not
    // a launcher error to show to the user.
    services.control = nullptr;
    EXPECT_THROW(bundle.launcher(services), std::invalid_argument);
}

}  // namespace
}  // namespace qelvan
