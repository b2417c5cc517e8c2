// The launcher in application mode from a bundle placed where users place things, on the
// desktops users have: the demo client is started through its updater, followed while it runs
// (minimised too), brought back by a second start, and the launcher ends with it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "support/desktop_session.h"
#include "dockbridge/bridged_process.h"
#include "dockbridge/weston_desktop.h"
#include "dockbridge/x11_probe.h"
#include "host/dock_session_owner.h"
#include "host/prefix_processes.h"
#include "platform/application_windows.h"
#include "platform/process_table.h"
#include "support/demo_bundle_run.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

// The launch completes on the client's window, a second start brings the client forward, the
// client closes on the polite request the launcher's quit sends, and the launcher follows it
// out, leaving nothing in the temporary directory.
void closeClientAndExpectTheLauncherToEnd(const DemoBundleRun& run, TestChild& launcher, const std::string& display,
                                          pid_t client) {
    EXPECT_TRUE(makeApplicationWindows(display)->closeWindows(client));
    EXPECT_EQ(launcher.waitUntilExit(30s), 0) << run.logOf(launcher.pid());
    const std::string log = run.logOf(launcher.pid());
    EXPECT_NE(log.find("all session clients exited; native Dock owner exits"), std::string::npos) << log;
    EXPECT_NE(log.find("Dock session client PIDs: "), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot be preloaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("client session ended"), std::string::npos) << log;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(run.runtime())) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

// The dock session directories in the temporary directory, under either of their names.
std::vector<fs::path> sessionDirectories(const fs::path& runtime) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(runtime)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("qelvanstudio-dock-") || name.starts_with(".qelvanstudio-dock-")) found.push_back(entry.path());
    }
    return found;
}

std::size_t windowsTitled(const DesktopSession& desktop, const std::string& title) {
    std::size_t count = 0;
    for (const auto& window : desktop.managedWindows()) count += window.title == title;
    return count;
}

// A launcher killed with its client up (as a lost session or the OOM killer would) leaves the
// client running and its session directory behind. The next start adopts that client instead of
// opening a second one: one client window, brought forward by a further start, and the launcher
// ends with it, stops the prefix's server and leaves no session directory of either launcher.
TEST(DesktopLaunch, AStartAfterTheLauncherWasKilledAdoptsItsClient) {
    TempDir dir;
    DesktopSession desktop(testHome());
    DemoBundleRun run(dir / "bundle", dir / "home", desktop.name());
    auto killed = run.start();
    auto window = desktop.waitForWindow("QelvanStudio", 40s);
    ASSERT_TRUE(window) << run.log();
    ASSERT_TRUE(eventually([&] { return run.logHas("completing native launch: Wine window ready"); }, 20s)) << run.log();
    const pid_t client = run.mainClient();
    ASSERT_EQ(client, window->pid) << run.log();
    const pid_t killedPID = killed->pid();
    killed->kill();
    ASSERT_EQ(sessionDirectories(run.runtime()).size(), 1u);

    auto launcher = run.start();
    auto ownLog = [&] { return run.logOf(launcher->pid()); };
    ASSERT_TRUE(eventually([&] { return ownLog().find("completing native launch: Wine window ready") != std::string::npos; },
                           30s))
        << ownLog() << run.errors();
    const std::string log = ownLog();
    EXPECT_NE(log.find("adopting the client a launcher that is gone left running: Wine processes ["), std::string::npos) << log;
    EXPECT_NE(log.find("started by launcher pid=" + std::to_string(killedPID) + "; the updater is not started again"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("launching updater from external prefix"), std::string::npos) << log;
    EXPECT_NE(log.find("removed dock session directory qelvanstudio-dock-"), std::string::npos) << log;
    EXPECT_EQ(windowsTitled(desktop, "QelvanStudio"), 1u);
    // Only the running launcher's own session directory is left.
    auto sessions = sessionDirectories(run.runtime());
    ASSERT_EQ(sessions.size(), 1u);
    auto owner = DockSessionOwner::readRecord(hostFiles(), sessions[0]);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, launcher->pid());
    desktop.saveScreenshot(binaryDir() / "test-screenshots/DesktopLaunch.adopted.png");

    // Minimised, the adopted client comes back on a further start, through the desktop alone.
    X11Probe probe(desktop.name());
    ASSERT_EQ(desktop.xdotool({"windowminimize", std::to_string(window->id)}), 0);
    ASSERT_TRUE(eventually([&] { return probe.isIconic(window->id) && !probe.isViewable(window->id); }));
    auto again = run.start();
    EXPECT_EQ(again->waitUntilExit(20s), 0);
    const std::string forwarded = "Dock activation forwarded to pid=" + std::to_string(client) + ", accepted=true";
    EXPECT_TRUE(eventually([&] { return ownLog().find(forwarded) != std::string::npos; }, 10s)) << ownLog();
    EXPECT_TRUE(eventually([&] { return probe.isViewable(window->id) && !probe.isIconic(window->id); }, 10s));
    EXPECT_TRUE(desktop.waitForActiveWindow("QelvanStudio", 10s));
    EXPECT_EQ(windowsTitled(desktop, "QelvanStudio"), 1u);

    closeClientAndExpectTheLauncherToEnd(run, *launcher, desktop.name(), client);
    EXPECT_NE(ownLog().find("idle prefix Wine server stopped after client exit"), std::string::npos) << ownLog();
    auto table = makeProcessTable();
    EXPECT_TRUE(eventually([&] { return PrefixProcesses::find(hostFiles(), *table, run.prefix()).empty(); }, 5s));
}

// "~/Qelvan Apps/" and a colon besides: the preload list would split there.
TEST(DesktopLaunch, BundleUnderAPathWithASpaceAndAColonFollowsTheMinimisedClient) {
    TempDir dir;
    DesktopSession desktop(testHome());
    DemoBundleRun run(dir / "Qelvan Apps:1", dir / "home", desktop.name());
    ASSERT_NE(run.bundle().app.string().find("Qelvan Apps:1"), std::string::npos);
    auto launcher = run.start();

    auto window = desktop.waitForWindow("QelvanStudio", 40s);
    ASSERT_TRUE(window) << run.log();
    auto waitForLog = [&](const char* text, std::chrono::milliseconds limit) {
        return eventually([&] { return run.logHas(text); }, limit);
    };
    ASSERT_TRUE(waitForLog("completing native launch: Wine window ready", 20s)) << run.log();
    const pid_t client = run.mainClient();
    ASSERT_EQ(client, window->pid) << run.log();

    // Minimised, the client is still the running application: a second start hands "reopen"
    // over and the launcher brings the window back.
    X11Probe probe(desktop.name());
    ASSERT_EQ(desktop.xdotool({"windowminimize", std::to_string(window->id)}), 0);
    ASSERT_TRUE(eventually([&] { return probe.isIconic(window->id) && !probe.isViewable(window->id); }));
    const std::string forwarded = "Dock activation forwarded to pid=" + std::to_string(client) + ", accepted=true";
    const std::size_t before = run.logCount(forwarded);
    auto second = run.start();
    EXPECT_EQ(second->waitUntilExit(20s), 0);
    EXPECT_TRUE(eventually([&] { return run.logCount(forwarded) > before; }, 10s)) << run.log();
    EXPECT_TRUE(eventually([&] { return probe.isViewable(window->id) && !probe.isIconic(window->id); }, 10s));
    EXPECT_TRUE(desktop.waitForActiveWindow("QelvanStudio", 10s));
    // For the eye only: Wine repaints the window a moment after it is mapped again.
    std::this_thread::sleep_for(1500ms);
    desktop.saveScreenshot(binaryDir() / "test-screenshots/DesktopLaunch.restored.png");

    closeClientAndExpectTheLauncherToEnd(run, *launcher, desktop.name(), client);
}

// A Wayland desktop's X server: its manager frames the client's window and publishes no client
// list, and the window still completes the launch (not the client's end after it).
TEST(DesktopLaunch, UnderWestonTheClientsWindowCompletesTheLaunch) {
    TempDir dir;
    WestonDesktop desktop;
    DemoBundleRun run(dir / "bundle", dir / "home", desktop.name());
    auto launcher = run.start();

    ASSERT_TRUE(eventually([&] { return run.logHas("completing native launch: "); }, 40s)) << run.log();
    EXPECT_TRUE(run.logHas("completing native launch: Wine window ready")) << run.log();
    const pid_t client = run.mainClient();
    ASSERT_NE(client, 0) << run.log();
    EXPECT_FALSE(makeApplicationWindows(desktop.name())->windowsOf(client).empty());

    const std::string forwarded = "Dock activation forwarded to pid=" + std::to_string(client) + ", accepted=true";
    const std::size_t before = run.logCount(forwarded);
    auto second = run.start();
    EXPECT_EQ(second->waitUntilExit(20s), 0);
    EXPECT_TRUE(eventually([&] { return run.logCount(forwarded) > before; }, 10s)) << run.log();

    closeClientAndExpectTheLauncherToEnd(run, *launcher, desktop.name(), client);
}

}  // namespace
}  // namespace qelvan::testing
