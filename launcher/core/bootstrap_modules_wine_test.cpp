// The bootstrap with every module of the package switched on, on the real engine and a copy of
// a real prefix: the modules run in their fixed order and the DLL overrides accumulate.
#include <gtest/gtest.h>

#include <chrono>

#include "core/launcher.h"
#include "platform/process_table.h"
#include "support/dll_fixture.h"
#include "support/error_matching.h"
#include "support/host_services.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// Six real booleans. The Mono and Gecko keys account for the `mscoree,mshtml=` entry at the head
// of the overrides expected below; folder opening is the one bootstrap module here that adds no
// override.
const char* const kAllModules =
    "<key>QelvanStudioTrimWineMono</key><true/><key>QelvanStudioTrimWineGecko</key><true/>"
    "<key>QelvanStudioNativeBIOSSerial</key><true/><key>QelvanStudioURLCompatibility</key><true/>"
    "<key>QelvanStudioNativeFileDialogs</key><true/><key>QelvanStudioNativeFolderOpen</key><true/>";

// A bundle, an engine and a prefix under one temporary directory. The paths are built from `dir`,
// so it has to stay the first member. Launchers made here point into `engine`, so the fixture must
// outlive them.
struct PreparedBundle {
    TempDir dir;
    TestBundle bundle;
    SyntheticEngine engine;
    fs::path home = dir / "home";
    fs::path prefix = supportRootFor(home) / "WinePrefix";

    explicit PreparedBundle(const std::string& entries) {
        bundle = makeTestBundle(dir / "out", entries);
        // A supported WMI module beside the real engine's other modules.
        fs::remove(bundle.engine() / "lib/wine/x86_64-windows");
        // Has to come before the two writers below, which use `engine.constants`; launcher() later
        // passes the same constants to the launcher, so adapters, engine and expectations agree.
        engine = makeSupportedWmiEngine(bundle.engine(), testEngine());
        std::string comdlg32 = readText(engineModule(testEngine(), "comdlg32.dll"));
        std::string shell32 = readText(engineModule(testEngine(), "shell32.dll"));
        std::string wininet = readText(engineModule(testEngine(), "wininet.dll"));
        writeFileDialogBridge(bundle.resources() / "FileDialogBridge", engine.constants.fileDialogOriginals,
                              comdlg32, shell32, "comdlg32 adapter", "shell32 adapter");
        writeURLCompatibility(bundle.resources() / "URLCompatibility", engine.constants.wininetSHA256, wininet,
                              "wininet wrapper");
        // With a prefix already in place the bootstrap reuses it and does not run wineboot.
        copyPrefix(templatePrefix(), prefix);
        // The template's WMI module is the engine's real one, which the synthetic build does not
        // claim; without it the mapping is written fresh.
        fs::remove(prefix / "drive_c/windows/system32/wbem/wbemprox.dll");
    }
    // The destructor body runs before the members are destroyed, so the server is stopped while
    // the temporary directory still exists.
    ~PreparedBundle() { stopWineServer(prefix); }

    // The Wine programs this bootstrap starts are the server's "-k" and "-w" alone, so no
    // menu builder runs and the overrides are the launcher's own.
    // No display, whatever this process was started with: no Wine window is looked for here.
    std::unique_ptr<Launcher> launcher(const Environment& extra = {}) {
        Environment environment = isolatedEnvironment(home);
        // Assigned over the isolated environment, so a test's own value wins when both have the
        // key.
        for (const auto& [k, v] : extra) environment[k] = v;
        HostServices services = hostServices();
        services.engineConstants = &engine.constants;
        // A fixed serial keeps the BIOS mapping independent of the machine the test runs on.
        services.platformSerial = [] { return std::optional<std::string>("C02XK0AAJG5H"); };
        return std::make_unique<Launcher>(
            LaunchConfiguration::make(Bundle::containing(bundle.executable), environment, home / ".local/share"),
            services);
    }
};

// Pins the order of the modules twice: by the override string, which grows by one entry per active
// module, and by the positions of their log lines.
TEST(BootstrapModules, OverridesAccumulateInTheFixedOrder) {
    PreparedBundle prepared(kAllModules);
    auto launcher = prepared.launcher();
    launcher->bootstrapOnly();
    EXPECT_EQ(launcher->tools().environment().at("WINEDLLOVERRIDES"),
              "mscoree,mshtml=;wbemprox=n;wininet,qelvanstudio_wininet=n;"
              "comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n");
    std::string log = readText(launcher->log().path());
    std::size_t folder = log.find(
        "] native folder opening configured via winebrowser (directory verbs + explorer + empty-file working directory)\n");
    std::size_t bios = log.find("] BIOS mapping prepared from macOS platform serial; CPU query unchanged\n");
    std::size_t url = log.find("] Chinese URL compatibility enabled; WinInet forwarding verified\n");
    std::size_t dialogs = log.find("] Native file-dialog adapters installed; unsupported dialogs keep Wine behavior\n");
    std::size_t done = log.find("] bootstrap-only completed\n");
    // A missing line has position npos, the largest value, so it fails the comparison in which it
    // stands on the left. The last line never stands there, which is why `done` gets its own check
    // against npos.
    EXPECT_LT(folder, bios);
    EXPECT_LT(bios, url);
    EXPECT_LT(url, dialogs);
    EXPECT_LT(dialogs, done);
    EXPECT_NE(done, std::string::npos) << log;

    // A second bootstrap in the same process appends each entry again; a new process reuses.
    launcher->bootstrapOnly();
    // Seven entries: the four from before, then the three DLL modules once more. The Mono and
    // Gecko entry is not repeated, because bootstrapOnly does not append it.
    EXPECT_EQ(launcher->tools().environment().at("WINEDLLOVERRIDES"),
              "mscoree,mshtml=;wbemprox=n;wininet,qelvanstudio_wininet=n;"
              "comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n;wbemprox=n;"
              "wininet,qelvanstudio_wininet=n;comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n");
    std::string again = readText(launcher->log().path());
    EXPECT_NE(again.find("] BIOS mapping reused for this Mac; CPU query unchanged\n"), std::string::npos);
    EXPECT_NE(again.find("] Chinese URL compatibility module reused\n"), std::string::npos);
    EXPECT_NE(again.find("] Native file-dialog adapters reused\n"), std::string::npos);
}

// Both launchers work on the same prefix, so the second has modules installed by the first to take
// out again.
TEST(BootstrapModules, UserSwitchesAModuleOffWithZeroOnly) {
    PreparedBundle prepared(kAllModules);
    {
        // Only the two "0" values switch something off. "no" and the empty string leave file
        // dialogs and URL compatibility on, so `wbemprox=n` is the one entry missing from the
        // overrides.
        auto launcher = prepared.launcher({{"QELVANSTUDIO_FILE_DIALOGS", "no"}, {"QELVANSTUDIO_FOLDER_OPEN", "0"},
                                               {"QELVANSTUDIO_URL_COMPATIBILITY", ""},
                                               {"QELVANSTUDIO_BIOS_SERIAL_BRIDGE", "0"}});
        launcher->bootstrapOnly();
        EXPECT_EQ(launcher->tools().environment().at("WINEDLLOVERRIDES"),
                  "mscoree,mshtml=;wininet,qelvanstudio_wininet=n;"
                  "comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n");
    }
    // The BIOS and folder variables are not set this time, so both modules are on again, and the
    // helper checked below is there although the first launcher ran with folder opening off.
    auto launcher = prepared.launcher({{"QELVANSTUDIO_FILE_DIALOGS", "0"}, {"QELVANSTUDIO_URL_COMPATIBILITY", "0"}});
    launcher->bootstrapOnly();
    EXPECT_EQ(launcher->tools().environment().at("WINEDLLOVERRIDES"), "mscoree,mshtml=;wbemprox=n");
    std::string log = readText(launcher->log().path());
    EXPECT_TRUE(fs::exists(prepared.prefix / "drive_c/windows/system32/qelvanstudio-folder-open.exe"));
    EXPECT_NE(log.find("] Chinese URL compatibility disabled; original Wine module restored\n"), std::string::npos);
    EXPECT_NE(log.find("] Native file-dialog adapters removed; original Wine dialogs restored\n"), std::string::npos);
}

// The key holds a string, not a plist boolean, and so does not count as on. No other key is set,
// so the bootstrap has no module to install.
TEST(BootstrapModules, StringTrueIsOffAndNothingChangesOnAFreshPrefix) {
    PreparedBundle prepared("<key>QelvanStudioNativeFileDialogs</key><string>true</string>");
    auto before = snapshot(prepared.prefix / "drive_c/windows/system32");
    auto launcher = prepared.launcher();
    launcher->bootstrapOnly();
    // The variable must be absent, not merely empty.
    EXPECT_FALSE(launcher->tools().environment().count("WINEDLLOVERRIDES"));
    EXPECT_EQ(snapshot(prepared.prefix / "drive_c/windows/system32"), before);
    EXPECT_FALSE(fs::exists(prepared.prefix / ".qelvanstudio-file-dialogs.json"));
    EXPECT_FALSE(fs::exists(prepared.prefix / ".qelvanstudio-folder-open.json"));
}

// A live Wine process in the prefix has to make the bootstrap throw before the BIOS mapping is
// written, and must itself be left running.
TEST(BootstrapModules, ARunningClientStopsTheFirstModuleThatMustChange) {
    PreparedBundle prepared(kAllModules);
    ChildProcessOptions options;
    // setarch replaces itself with the program it is given, so `client.pid()` goes on naming the
    // Wine process.
    options.executable = "/usr/bin/setarch";
    options.arguments = {"x86_64", (testEngine() / "lib/wine/wine64").string(),
                      windowsProgram("idle_guard_sleeper").string(), "600"};
    options.environment = wineEnvironment(prepared.prefix);
    options.nullOutput = true;
    TestChild client(options);
    // The bootstrap looks once the client runs its program: until the engine has loaded it, the
    // process shows the loader's own command line.
    auto table = makeProcessTable();
    // The command line separates arguments with NUL, so cutting at the first one leaves the
    // program. Without a NUL, find gives npos and substr keeps the whole text.
    auto program = [&] {
        std::string commandLine = table->argumentArea(client.pid()).commandLine;
        return commandLine.substr(0, commandLine.find('\0'));
    };
    // Polls every 0.05 s for up to 60 s. The loop ends on success and on timeout alike; the
    // assertion after it tells them apart.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !program().ends_with("idle_guard_sleeper.exe") && std::chrono::steady_clock::now() < deadline;)
        table->pause(0.05);
    ASSERT_TRUE(program().ends_with("idle_guard_sleeper.exe")) << program();
    auto launcher = prepared.launcher();
    EXPECT_EQ(errorOf([&] { launcher->bootstrapOnly(); }).description(),
              "显示/字体设置需要在客户端完全退出后应用。检测到正在运行的 Wine 客户端，或无法安全确认进程归属；"
              "未修改配置、未终止业务进程。请退出旧客户端后重试。");
    // Ended only after the bootstrap has thrown, so the refusal was made with the client alive.
    client.terminate();
    client.waitUntilExit();
    std::string log = readText(launcher->log().path());
    // The refusal names the process it found, and `GUI=false` shows that a program without a
    // window is enough to cause it.
    EXPECT_NE(log.find("command=idle_guard_sleeper.exe GUI=false"), std::string::npos) << log;
    EXPECT_EQ(log.find("bootstrap-only completed"), std::string::npos);
    // The fixture removed this file, so its absence proves that the BIOS module wrote nothing.
    EXPECT_FALSE(fs::exists(prepared.prefix / "drive_c/windows/system32/wbem/wbemprox.dll"));
}

}  // namespace
}  // namespace qelvan
