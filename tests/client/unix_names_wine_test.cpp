// The client started by the launcher from a bundle on this machine, which has no zh_CN.UTF-8 of
// its own: its prefix and its program live under Chinese names, it lists a Chinese-named Unix
// folder and opens it through the folder-open helper, winebrowser and the bundle's host opener,
// whose recording stand-in on the user's PATH shows what the host's opener would get.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/host_environment.h"
#include "core/launcher.h"
#include "platform/dock_bridge_library.h"
#include "support/host_services.h"
#include "support/folder_open_fixture.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

enum class BundleLocale { compiled, standInOnly };

std::ostream& operator<<(std::ostream& out, BundleLocale locale) {
    return out << (locale == BundleLocale::compiled ? "compiled" : "standInOnly");
}

// The launch log's lines without their timestamps.
std::vector<std::string> logLines(const fs::path& log) {
    std::vector<std::string> lines;
    for (const auto& line : readLines(log)) lines.push_back(line.substr(line.find("] ") + 2));
    return lines;
}

class UnixNamesWineTest : public ::testing::TestWithParam<BundleLocale> {
protected:
    void SetUp() override {
        if (!fs::exists(binaryDir() / kDockBridgeFileName)) GTEST_SKIP() << "this build has no dock bridge";
        // A bundle whose support directory and the client's directory
        // with Chinese names: Wine must spell every one of them to start the client at all.
        bundle = makeTestBundle(dir / "QelvanApps",
                                "<key>QelvanStudioSupportSubpath</key><string>QelvanStudio/测试版</string>"
                                "<key>QelvanStudioWindowsSubdirectory</key><string>_演示版</string>"
                                "<key>QelvanStudioNativeFolderOpen</key><true/>");
        const fs::path contents = bundle.app / "Contents";
        fs::copy_file(windowsProgram("unix_names_client"), bundle.resources() / "Seed/B/autoupdate.exe",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(binaryDir() / kDockBridgeFileName, contents / "Frameworks" / kDockBridgeFileName);
        fs::copy_file(sourceDir() / "packaging/AppIcon.png", bundle.resources() / kDockIconFileName);
        if (GetParam() == BundleLocale::standInOnly) {
            // The compiled copy does not load here (a bundle of another system's C library, say).
            fs::remove(bundle.resources() / "WineLocale");
            fs::create_directories(bundle.resources() / "WineLocale");
            fs::create_directory_symlink(wineLocaleDirectory() / "stand-in",
                                         bundle.resources() / "WineLocale/stand-in");
        }
        fs::create_directories(folder);
        writeText(folder / "文件.txt", "");
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);

        user = launcherEnvironment(home);
        user["PATH"] = (dir / "opener").string() + ":" + (user.count("PATH") ? user["PATH"] : "/usr/bin:/bin");
        user["XDG_RUNTIME_DIR"] = runtime.string();
        // The user's own locale (which this machine does not have either) and a setting of the
        // launcher's own: neither may be lost or passed on.
        user["LANG"] = "en_US.UTF-8";
        user.erase("LC_ALL");
        user["QELVANSTUDIO_URL_COMPATIBILITY"] = "1";
        user["QELVAN_REPORT_FILE"] = windowsPathOf(report);
        user["QELVAN_LIST_FOLDER"] = windowsPathOf(folder);
        user["QELVAN_OPEN_FOLDER"] = "1";

        launcher = std::make_unique<Launcher>(
            LaunchConfiguration::make(Bundle::containing(bundle.executable), user, home / ".local/share"),
            hostServices());
        const fs::path& made = launcher->configuration().prefix;
        fs::create_directories(made.parent_path());
        copyPrefix(templatePrefix(), made);
    }
    void TearDown() override {
        launcher.reset();
        if (fs::exists(prefix() / "system.reg")) stopWineServer(prefix());
    }
    fs::path prefix() const { return supportRootFor(home).parent_path() / "测试版/WinePrefix"; }

    std::optional<std::int32_t> runClient() {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::int32_t> status;
        launcher->client().enableDockIntegration();
        auto updater = launcher->client().startClient([&](std::int32_t value) {
            std::lock_guard lock(mutex);
            status = value;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 120s, [&] { return status.has_value(); });
        return status;
    }

    TempDir dir;
    fs::path home = dir / "home";
    fs::path runtime = dir / "runtime";
    fs::path report = dir / "report.txt";
    fs::path folder = dir / "中文目录";
    RecordingOpener opener{dir / "opener"};
    TestBundle bundle;
    Environment user;
    std::unique_ptr<Launcher> launcher;
};

TEST_P(UnixNamesWineTest, ChineseUnixNamesReachTheClientWholeAndTheHostOpenerGetsTheUsersEnvironment) {
    ASSERT_EQ(launcher->configuration().prefix, prefix());
    ASSERT_EQ(runClient(), 0) << readText(launcher->log().path());

    std::vector<std::string> lines = readLines(report);
    ASSERT_EQ(lines.size(), 4u) << readText(report) << readText(launcher->log().path());
    // ShellExecuteW succeeded: a value above 32.
    ASSERT_EQ(lines[3].rfind("open ", 0), 0u);
    EXPECT_GT(std::stoi(lines[3].substr(5)), 32) << lines[3];
    lines.pop_back();
    EXPECT_EQ(lines, (std::vector<std::string>{
                         R"(command-line "C:\Program Files\QelvanStudio\_演示版\autoupdate.exe")",
                         "folder " + windowsPathOf(folder),
                         "entry 文件.txt",
                     }));

    // The folder went to the host as its own UTF-8 path, percent-encoded.
    EXPECT_EQ(opener.waitForCalls(1),
              std::vector<std::string>{"file://" + dir.path().string() + "/%E4%B8%AD%E6%96%87%E7%9B%AE%E5%BD%95"});
    const Environment got = opener.environment();
    for (const char* name : {"LC_ALL", "LOCPATH", "LD_PRELOAD", "WINEPREFIX", "XENVIRONMENT", "WINELOADER",
                             "WINELOADERNOEXEC", "WINEDEBUG", HostEnvironment::kVariable})
        EXPECT_FALSE(got.count(name)) << name << "=" << got.at(name);
    for (const auto& [name, value] : got) EXPECT_NE(name.rfind("QELVANSTUDIO_", 0), 0u) << name;
    EXPECT_EQ(got.at("LANG"), "en_US.UTF-8");
    // The user's own WINEDLLOVERRIDES, without the launcher's additions.
    EXPECT_EQ(got.at("WINEDLLOVERRIDES"), user.at("WINEDLLOVERRIDES"));
    EXPECT_EQ(got.at("PATH"), user.at("PATH"));
    Environment expected = user;
    std::erase_if(expected, [](const auto& entry) { return entry.first.rfind("QELVANSTUDIO_", 0) == 0; });
    expected.erase("PWD");
    EXPECT_EQ(got, expected);

    // The launch log says which locale Wine got.
    const auto log = logLines(launcher->log().path());
    const std::string resources = bundle.resources().string();
    const std::string expectedSource =
        GetParam() == BundleLocale::compiled
            ? "Wine locale source: bundle (LOCPATH=" + resources + "/WineLocale)"
            : "Wine locale source: none (bundle: has none; system: does not load); C.UTF-8 stands in under that "
              "name, so Wine converts Unix names as UTF-8 (LOCPATH=" + resources + "/WineLocale/stand-in)";
    auto fixed = std::find(log.begin(), log.end(),
                           "Wine locale fixed: LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; Windows ANSI code page 936");
    ASSERT_NE(fixed, log.end());
    ASSERT_NE(fixed + 1, log.end());
    EXPECT_EQ(*(fixed + 1), expectedSource);
}

INSTANTIATE_TEST_SUITE_P(Locales, UnixNamesWineTest, ::testing::Values(BundleLocale::compiled, BundleLocale::standInOnly),
                         [](const auto& info) {
                             return info.param == BundleLocale::compiled ? std::string("CompiledCopy")
                                                                         : std::string("StandInOnly");
                         });

}  // namespace
}  // namespace qelvan::testing
