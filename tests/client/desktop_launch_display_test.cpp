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
#include "platform/application_windows.h"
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
    EXPECT_EQ(launcher.waitUntilExit(30s), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("all session clients exited; native Dock owner exits"), std::string::npos) << log;
    EXPECT_NE(log.find("Dock session client PIDs: "), std::string::npos) << log;
    EXPECT_EQ(log.find("cannot be preloaded"), std::string::npos) << log;
    EXPECT_EQ(log.find("client session ended"), std::string::npos) << log;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(run.runtime())) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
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
