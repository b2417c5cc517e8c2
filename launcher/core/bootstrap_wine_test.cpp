// The headless mode end to end: real bundles, the real engine, an empty home per test.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "host/prefix_processes.h"
#include "platform/process_table.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Keeps the launcher's own lines, without their stamp, and drops other output in the log. A
// launcher line has `[`, twenty characters, `]` and a space, so `]` is at index 21 and the message
// starts at 23. The size test comes first and makes both index reads valid.
std::vector<std::string> launcherLines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < log.size()) {
        std::size_t end = log.find('\n', start);
        // For a last line without a newline `end` is npos; substr then clamps the huge length to
        // the rest of the text, and the break below leaves before `end + 1` could wrap to 0.
        std::string line = log.substr(start, end - start);
        if (line.size() > 23 && line[0] == '[' && line[21] == ']') lines.push_back(line.substr(23));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

// The temporary prefixes the launcher is building (or left behind) in `support`.
std::vector<fs::path> temporaryPrefixes(const fs::path& support) {
    std::vector<fs::path> found;
    // The error code turns a missing directory into an empty result instead of an exception. Tests
    // poll this before the launcher has created `support`, and the launcher may rename or remove
    // entries during the walk.
    std::error_code ec;
    for (auto it = fs::directory_iterator(support, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().rfind(".WinePrefix.init.", 0) == 0) found.push_back(it->path());
    return found;
}

bool hasTemporaryPrefix(const fs::path& support) { return !temporaryPrefixes(support).empty(); }

// Polls `done` every 50 ms for up to `limit`; whether it became true.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the clock, so it is checked at least once and once more after
    // the last sleep.
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// Each test gets its own home. The paths build on one another in declaration order, so the members
// must not be reordered. TearDown runs before they are destroyed, while the temporary directory
// still exists.
class BootstrapOnly : public ::testing::Test {
protected:
    TempDir dir;
    fs::path home = dir / "home";
    fs::path support = supportRootFor(home);
    fs::path prefix = support / "WinePrefix";

    // Starts a headless run and returns once it is building the prefix, with the lock held.
    std::unique_ptr<TestChild> startWhileBuilding(const TestBundle& bundle) {
        ChildProcessOptions options;
        options.executable = bundle.executable;
        options.arguments = {"--bootstrap-only"};
        options.environment = launcherEnvironment(home);
        options.nullOutput = true;
        auto run = std::make_unique<TestChild>(options);
        // EXPECT, because ASSERT returns without a value and cannot be used in a function that
        // returns one. A test that depends on the temporary prefix has to assert it again.
        EXPECT_TRUE(waitFor([&] { return hasTemporaryPrefix(support); })) << "no temporary prefix appeared";
        return run;
    }

    // The runs a test started have ended by now (a TestChild of the test body kills its run);
    // what Wine started for them is ended through their prefixes' servers.
    void TearDown() override {
        if (fs::exists(prefix)) stopWineServer(prefix);
        for (const auto& temporary : temporaryPrefixes(support)) stopWineServer(temporary);
    }
};

// Three runs on one home: the first builds the prefix, the second finds it complete, and the third
// gets back an updater deleted in between.
TEST_F(BootstrapOnly, CreatesReusesAndRepairsThePrefix) {
    TestBundle bundle = makeTestBundle(dir / "out");
    LauncherRun first = runLauncher(bundle.executable, home);
    ASSERT_EQ(first.status, 0) << first.standardError;
    EXPECT_EQ(first.standardError, "");
    fs::path updater = prefix / "drive_c/Program Files/QelvanStudio/_TestVerX64/autoupdate.exe";
    EXPECT_EQ(readText(updater), readText(bundle.resources() / "Seed/B/autoupdate.exe"));
    EXPECT_EQ(readText(prefix / ".qelvanstudio-prefix"), "seed-version=3-updater-exe-only\n");
    EXPECT_TRUE(fs::exists(prefix / "system.reg"));
    EXPECT_FALSE(hasTemporaryPrefix(support));

    auto lines = launcherLines(first.launchLog);
    // Nothing Wine started while it built the temporary prefix survives the commit.
    const std::string started = "initializing temporary prefix ";
    // The log line ends with the name of the temporary directory, so cutting off the fixed start
    // gives the path to look for. No process may still be working under that path once the prefix
    // has been committed.
    auto named = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(started); });
    ASSERT_NE(named, lines.end());
    EXPECT_EQ(PrefixProcesses::find(hostFiles(), *makeProcessTable(), support / named->substr(started.size())),
              std::vector<std::int32_t>{});
    // Starts of lines, not whole lines: the temporary prefix has a varying suffix, and `exit 0
    // wine64` may be followed by more.
    std::vector<std::string> expectedStarts = {
        "Wine locale fixed: LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8; Windows ANSI code page 936",
        // Checked by the bundle's own LocaleCheck, beside the launcher.
        "Wine locale source: bundle (LOCPATH=" + bundle.resources().string() + "/WineLocale)",
        "Wine library search isolated: bundled rpaths; global DYLD library paths cleared",
        "initializing temporary prefix .WinePrefix.init." + std::string(),
        "run wine64 arguments=[\"wineboot.exe\", \"--init\"]",
        "exit 0 wine64",
        "prefix committed atomically",
    };
    // `at` only moves forward, so each text must appear no earlier than the one before it. Other
    // lines may lie between them. One that is missing or too early runs `at` to the end and fails
    // the check.
    std::size_t at = 0;
    for (const auto& expected : expectedStarts) {
        while (at < lines.size() && lines[at].rfind(expected, 0) != 0) ++at;
        EXPECT_LT(at, lines.size()) << "missing or out of order: " << expected;
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "bootstrap-only completed");

    LauncherRun second = runLauncher(bundle.executable, home);
    ASSERT_EQ(second.status, 0);
    EXPECT_NE(second.launchLog.find("] existing prefix reused\n"), std::string::npos);
    EXPECT_EQ(second.launchLog.find("recovering missing autoupdate.exe"), std::string::npos);

    // Only the updater goes; the rest of the prefix stays, so the third run has to repair it from
    // the seed without a new prefix.
    fs::remove(updater);
    LauncherRun third = runLauncher(bundle.executable, home);
    ASSERT_EQ(third.status, 0);
    EXPECT_NE(third.launchLog.find("] recovering missing autoupdate.exe from seed\n"), std::string::npos);
    EXPECT_TRUE(fs::exists(updater));
}

// A failed wineboot must leave neither the final prefix nor the temporary one, and the same run
// has to do the cleaning up.
TEST_F(BootstrapOnly, FailingWinebootLeavesNoPrefix) {
    TestBundle bundle = makeTestBundle(dir / "out");
    fs::path loader = bundle.engine() / "lib/wine/wine64";
    // Removed first so that the script becomes a new file; writing in place would also change any
    // file the loader is linked to.
    fs::remove(loader);
    // The exit code 3 comes back in the parentheses of the expected error message.
    writeText(loader, "#!/bin/sh\nexit 3\n");
    ::chmod(loader.c_str(), 0755);
    LauncherRun run = runLauncher(bundle.executable, home);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "QelvanStudio Launcher: 命令失败（3）：wineboot --init\n");
    EXPECT_FALSE(fs::exists(prefix));
    EXPECT_FALSE(hasTemporaryPrefix(support));
}

TEST_F(BootstrapOnly, SecondRunAtTheSameTimeIsRefused) {
    TestBundle bundle = makeTestBundle(dir / "out");
    // The first run holds the lock while wineboot builds the prefix.
    auto first = startWhileBuilding(bundle);
    // Stops the test here if the first run never got as far as building, since the second run
    // would then have no held lock to meet.
    ASSERT_TRUE(hasTemporaryPrefix(support));
    LauncherRun second = runLauncher(bundle.executable, home);
    // The second run fails at once with a message instead of waiting for the lock, and the first
    // must still finish with 0.
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.standardError, "QelvanStudio Launcher: 另一个 QelvanStudio 初始化进程正在运行，请稍后重试。\n");
    EXPECT_EQ(first->waitUntilExit(), 0);
}

// A killed launcher gets no chance to clean up. The final path must stay empty, because the prefix
// is moved there only when complete, and the next run must succeed despite the leftovers.
TEST_F(BootstrapOnly, KilledDuringWinebootLeavesNoHalfBuiltPrefix) {
    TestBundle bundle = makeTestBundle(dir / "out");
    auto first = startWhileBuilding(bundle);
    // Killed once wineboot has begun to fill the temporary prefix.
    EXPECT_TRUE(waitFor([&] {
        // The temporary directory exists before wineboot does any work; `drive_c/windows` inside
        // it shows that filling has begun, so the kill lands in the middle of the build.
        for (const auto& temporary : temporaryPrefixes(support))
            if (fs::exists(temporary / "drive_c/windows")) return true;
        return false;
    })) << "wineboot never began";
    first->kill();
    EXPECT_FALSE(fs::exists(prefix));
    // The abandoned temporary prefix keeps its own server for a while; it is not ours to stop.
    for (const auto& temporary : temporaryPrefixes(support)) stopWineServer(temporary);

    // Success here also shows that the killed run's lock does not keep later runs out.
    LauncherRun next = runLauncher(bundle.executable, home);
    EXPECT_EQ(next.status, 0) << next.standardError;
    EXPECT_TRUE(fs::exists(prefix / "system.reg"));
    EXPECT_EQ(readText(prefix / ".qelvanstudio-prefix"), "seed-version=3-updater-exe-only\n");
}

// The bundle forces retina while the settings file asks for standard, so the applied profile shows
// which one wins.
TEST_F(BootstrapOnly, DisplayProfileFollowsTheForcedModeAndRejectsBadSettings) {
    TestBundle bundle = makeTestBundle(dir / "out", "<key>QelvanStudioForcedDisplayMode</key><string>retina</string>");
    // A ready prefix spares this test the wineboot run; the display profile is applied to existing
    // prefixes as well.
    copyPrefix(templatePrefix(), prefix);
    writeText(support / "UISettings.json", R"({"displayMode": "standard"})");
    LauncherRun run = runLauncher(bundle.executable, home);
    ASSERT_EQ(run.status, 0) << run.standardError;
    std::string log = run.launchLog;
    std::size_t forced = log.find("] package display override active: mode=retina\n");
    // 192 DPI is twice the usual 96 of Windows.
    std::size_t applied = log.find("] UI profile applied: mode=retina, DPI=192, font=WenQuanYi Zen Hei; registry backup=");
    EXPECT_NE(forced, std::string::npos) << log;
    EXPECT_LT(forced, applied);
    EXPECT_NE(readText(prefix / "user.reg").find("\"RetinaMode\"=\"y\""), std::string::npos);

    // An unknown mode is an error even though the forced mode would replace it, because the
    // settings are loaded before the override is looked at.
    writeText(support / "UISettings.json", R"({"displayMode": "hidpi"})");
    std::string userBefore = readText(prefix / "user.reg");
    LauncherRun bad = runLauncher(bundle.executable, home);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.standardError, "QelvanStudio Launcher: 无法读取数据“UISettings.json”，因为它的格式不正确。\n");
    // The failure comes before the profile is applied, so the registry file must be the same byte
    // for byte.
    EXPECT_EQ(readText(prefix / "user.reg"), userBefore);
}

// Checks the engine inside a bundle without starting it: what the launcher executes and the DLLs
// its modules deal with.
TEST(EngineContract, RelocatedEngineHasWhatTheLauncherRelies) {
    TempDir dir;
    TestBundle bundle = makeTestBundle(dir.path());
    fs::path loader = bundle.engine() / "lib/wine/wine64";
    // symlink_status does not follow links, so the loader has to be a regular file itself and not
    // a link to one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(loader)));
    EXPECT_EQ(::access(loader.c_str(), X_OK), 0);
    EXPECT_EQ(::access((bundle.engine() / "lib/wine/wineserver").c_str(), X_OK), 0);
    // No wineboot anywhere below the engine: the prefix is built by "wineboot.exe" through the loader.
    for (auto it = fs::recursive_directory_iterator(bundle.engine()); it != fs::recursive_directory_iterator(); ++it)
        EXPECT_NE(it->path().filename(), "wineboot") << it->path();
    for (const char* module : {"comdlg32.dll", "shell32.dll", "wininet.dll", "wbemprox.dll"}) {
        std::string bytes = readText(bundle.engine() / "lib/wine/x86_64-windows" / module);
        // Wine puts this 16-character marker right after the 64-byte DOS header of its own DLLs. A
        // file shorter than 64 bytes makes substr throw, which fails the test too.
        EXPECT_EQ(bytes.substr(64, 16), "Wine builtin DLL") << module;
    }
}

// Each case builds a bundle of its own, breaks it in one way and expects exit status 1, exactly
// one line on standard error and nothing in the home except the log.
TEST(BootstrapOnlyErrors, BadBundlesFailWithOneLineAndCreateNothing) {
    struct Case {
        const char* name;
        std::string entries;
        // Runs on the finished bundle, for faults that plist entries cannot express, such as a
        // deleted directory or an overwritten Info.plist.
        std::function<void(const TestBundle&)> damage;
        std::string expected;
    };
    auto none = [](const TestBundle&) {};
    // The garbage plist is given with its length, 11, because it contains a NUL: 8 characters of
    // `bplist00` and 3 more bytes. Without the length the string would end at that NUL.
    const std::vector<Case> cases = {
        {"legacy forced mode", "<key>QelvanStudioForcedDisplayMode</key><string>legacy</string>", none,
         "应用配置无效：QelvanStudioForcedDisplayMode"},
        {"escaping support subpath", "<key>QelvanStudioSupportSubpath</key><string>a/../../b</string>", none,
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"absolute support subpath", "<key>QelvanStudioSupportSubpath</key><string>/tmp/x</string>", none,
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"empty support subpath", "<key>QelvanStudioSupportSubpath</key><string></string>", none,
         "应用配置无效：QelvanStudioSupportSubpath"},
        {"two-component windows subdirectory", "<key>QelvanStudioWindowsSubdirectory</key><string>a/b</string>",
         none, "应用配置无效：QelvanStudioWindowsSubdirectory"},
        {"malformed Info.plist", "<key>x</key>",
         [](const TestBundle& b) { writeText(b.app / "Contents/Info.plist", "<plist><dict><key>"); },
         "应用配置无效：Info.plist"},
        {"binary garbage Info.plist", "",
         [](const TestBundle& b) { writeText(b.app / "Contents/Info.plist", std::string("bplist00\xff\x00\x13", 11)); },
         "应用配置无效：Info.plist"},
        {"missing seed", "", [](const TestBundle& b) { fs::remove_all(b.resources() / "Seed/B"); },
         "应用资源缺失：B"},
        {"missing engine", "", [](const TestBundle& b) { fs::remove_all(b.engine()); }, "应用资源缺失：WineEngine"},
        {"engine without loader", "", [](const TestBundle& b) { fs::remove(b.engine() / "lib/wine/wine64"); },
         "Wine Engine 中找不到可执行文件：wine64 或 wine"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        TestBundle bundle = makeTestBundle(dir / "out", c.entries);
        c.damage(bundle);
        fs::path home = dir / "home";
        // Created here so that the walk below has a directory to open even if the launcher writes
        // nothing.
        fs::create_directories(home);
        LauncherRun run = runLauncher(bundle.executable, home);
        EXPECT_EQ(run.status, 1) << c.name;
        EXPECT_EQ(run.standardError, "QelvanStudio Launcher: " + c.expected + "\n") << c.name;
        // At most the log directory and its file.
        for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
            std::string relative = fs::relative(it->path(), home).string();
            // The walk also visits each parent directory, so every level down to the log directory
            // has to be listed beside the log file itself.
            bool allowed = relative == ".local" || relative == ".local/share" || relative == ".local/share/Logs" ||
                           relative == ".local/share/Logs/QelvanStudio" ||
                           relative.rfind(".local/share/Logs/QelvanStudio/launcher-", 0) == 0;
            EXPECT_TRUE(allowed) << c.name << " created " << relative;
        }
    }
}

// A regular file stands where the log directory belongs, so the launcher cannot create it.
TEST(BootstrapOnlyErrors, LogDirectoryBlockedByAFile) {
    TempDir dir;
    TestBundle bundle = makeTestBundle(dir / "out");
    fs::path home = dir / "home";
    fs::create_directories(home / ".local/share/Logs");
    writeText(home / ".local/share/Logs/QelvanStudio", "a file in the way");
    LauncherRun run = runLauncher(bundle.executable, home);
    EXPECT_EQ(run.status, 1);
    // Only the start of the message and its single newline are fixed here; the wording of the
    // cause is left open.
    EXPECT_EQ(run.standardError.rfind("QelvanStudio Launcher: ", 0), 0u);
    EXPECT_EQ(std::count(run.standardError.begin(), run.standardError.end(), '\n'), 1);
    // The run has to fail before it creates the support directory.
    EXPECT_FALSE(fs::exists(home / ".local/share/Application Support"));
}

}  // namespace
}  // namespace qelvan
