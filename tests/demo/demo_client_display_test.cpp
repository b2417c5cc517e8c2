// The demo client on the real engine under a real X server with a window manager: the bundle's
// updater, seeded into a prefix the launcher prepared, shows the client's window; the client
// closes itself when told to; its scripted actions drive Wine's own file dialogs (typed into
// with xdotool) and open its folder through the shell, which a prefix with folder opening
// configured hands to the host's opener. Screenshots of the client go to
// build/test-screenshots/ for a look at the rendered Chinese text.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "compat/folder_open_compatibility.h"
#include "support/desktop_session.h"
#include "support/folder_open_fixture.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

// From a Wine start under a loaded machine to a window: far less than this.
constexpr auto kWindowLimit = std::chrono::milliseconds(40s);

class DemoClientDisplayTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (fs::exists(prefix / "system.reg")) stopWineServer(prefix);
    }

    // Starts a Windows program of the prefix on the test's desktop, without waiting for it.
    std::unique_ptr<TestChild> startOnDesktop(const fs::path& program, const Environment& extra) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", (testEngine() / "lib/wine/wine64").string(), program.string()};
        options.environment = wineEnvironment(prefix);
        options.environment["DISPLAY"] = desktop.name();
        options.environment["QELVANSTUDIO_DEMO_REPORT"] = windowsPathOf(report);
        for (const auto& [name, value] : extra) options.environment[name] = value;
        options.nullOutput = true;
        return std::make_unique<TestChild>(options);
    }

    // The demo client installed in the client's folder of a copy of the template prefix.
    void installClient() {
        copyPrefix(templatePrefix(), prefix);
        fs::create_directories(client.parent_path());
        fs::copy_file(windowsProgram("demo-qelvanstudio"), client);
    }

    void screenshot() const {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        desktop.saveScreenshot(binaryDir() / "test-screenshots" /
                               (std::string(test->test_suite_name()) + "." + test->name() + ".png"));
    }

    TempDir dir;
    DesktopSession desktop{testHome()};
    fs::path prefix = dir / "prefix";
    fs::path client = prefix / "drive_c/Program Files/QelvanStudio/_TestVerX64/qelvanstudio.exe";
    fs::path report = dir / "report.txt";
};

TEST_F(DemoClientDisplayTest, BundleUpdaterShowsTheClientInAPreparedPrefix) {
    // The bundle as make-bundle ships it: the demo updater is the seed.
    TestBundle bundle = makeTestBundle(dir / "out", "<key>QelvanStudioNativeFolderOpen</key><true/>");
    fs::path seed = bundle.resources() / "Seed/B/autoupdate.exe";
    fs::remove(seed);
    fs::copy_file(windowsProgram("demo-autoupdate"), seed);
    fs::path home = dir / "home";
    prefix = supportRootFor(home) / "WinePrefix";
    copyPrefix(templatePrefix(), prefix);
    // The launcher's preparation: display profile with the Chinese UI font, folder opening and
    // the updater restored from the seed.
    LauncherRun run = runLauncher(bundle.executable, home);
    ASSERT_EQ(run.status, 0) << run.standardError << run.launchLog;
    fs::path updater = prefix / "drive_c/Program Files/QelvanStudio/_TestVerX64/autoupdate.exe";
    ASSERT_EQ(readText(updater), readText(seed));

    auto started = startOnDesktop(updater, {{"QELVANSTUDIO_DEMO_CLOSE_AFTER", "5"}});
    EXPECT_EQ(started->waitUntilExit(kWindowLimit), 0);
    auto window = desktop.waitForWindow("QelvanStudio", kWindowLimit);
    ASSERT_TRUE(window) << "no client window";
    EXPECT_NE(window->pid, 0);
    EXPECT_EQ(waitForLines(report, 1, kWindowLimit), std::vector<std::string>{"window ok"});
    screenshot();
    // It closes itself: the window goes away.
    EXPECT_TRUE(desktop.waitUntilNoWindow("QelvanStudio", kWindowLimit)) << "the client did not close itself";
}

TEST_F(DemoClientDisplayTest, ClosesItselfAfterTheDelay) {
    installClient();
    // The report named by its Unix path this time.
    auto process = startOnDesktop(client, {{"QELVANSTUDIO_DEMO_CLOSE_AFTER", "1"},
                                           {"QELVANSTUDIO_DEMO_REPORT", report.string()}});
    EXPECT_EQ(process->waitUntilExit(kWindowLimit), 0);
    EXPECT_EQ(readLines(report), std::vector<std::string>{"window ok"});
}

TEST_F(DemoClientDisplayTest, ScriptedFileDialogsReportWhatWasChosen) {
    installClient();
    const fs::path chosen = dir / "chosen.txt";
    writeText(chosen, "demo\n");
    auto process = startOnDesktop(client, {{"QELVANSTUDIO_DEMO_ACTIONS", " open-file, save-file ,dance"},
                                           {"QELVANSTUDIO_DEMO_CLOSE_AFTER", "0"}});
    // Wine's own dialogs, with their Chinese titles; in each the file name field has the focus.
    ASSERT_TRUE(desktop.waitForActiveWindow("打开", kWindowLimit)) << "no open dialog";
    ASSERT_EQ(desktop.xdotool({"type", "--delay", "20", windowsPathOf(chosen)}), 0);
    ASSERT_EQ(desktop.xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(desktop.waitForActiveWindow("另存为", kWindowLimit)) << "no save dialog";
    screenshot();
    ASSERT_EQ(desktop.xdotool({"key", "Escape"}), 0);
    // A delay of 0 closes the window once the actions are done.
    EXPECT_EQ(process->waitUntilExit(kWindowLimit), 0);
    EXPECT_EQ(readLines(report), (std::vector<std::string>{"window ok", "open-file ok " + windowsPathOf(chosen),
                                                           "save-file cancel", "dance unknown"}));
}

TEST_F(DemoClientDisplayTest, FolderActionReachesTheHostThroughTheFolderOpenHelper) {
    installClient();
    FolderOpenCompatibility::apply(hostFiles(), prefix, windowsProgram("qelvanstudio-folder-open"), true,
                                   [this] { stopWineServer(prefix); }, [](const std::string&) {});
    RecordingOpener opener(dir / "opener");
    auto process = startOnDesktop(client, {{"QELVANSTUDIO_DEMO_ACTIONS", "folder"},
                                           {"QELVANSTUDIO_DEMO_CLOSE_AFTER", "0"},
                                           {"PATH", opener.searchPath(prefix)}});
    EXPECT_EQ(process->waitUntilExit(kWindowLimit), 0);
    // The client opens its own folder, which Wine names by the drive that holds it.
    EXPECT_EQ(readLines(report),
              (std::vector<std::string>{"window ok", R"(folder ok C:\Program Files\QelvanStudio\_TestVerX64)"}));
    EXPECT_EQ(opener.waitForCalls(1), std::vector<std::string>{"file://" + prefix.string() +
                                                               "/dosdevices/c:/Program%20Files/QelvanStudio/_TestVerX64"});
}

}  // namespace
}  // namespace qelvan::testing
