// How the desktop ends the launcher in application mode: a logout or the terminal's hang-up
// (SIGTERM, SIGHUP, SIGINT) goes through the quit rules, so the client is asked to quit first
// and the session ends as it would by itself; a second signal ends it without asking; a display
// that goes away leaves no session behind.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>

#include "support/demo_bundle_run.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

class SignalledSession : public ::testing::TestWithParam<int> {};

TEST_P(SignalledSession, TheClientIsAskedToQuitAndTheSessionEndsAsItWouldByItself) {
    TempDir dir;
    DesktopSession desktop(testHome());
    DemoBundleRun run(dir / "bundle", dir / "home", desktop.name());
    auto launcher = run.start();
    ASSERT_TRUE(desktop.waitForWindow("QelvanStudio", 40s)) << run.log();
    ASSERT_TRUE(eventually([&] { return run.logHas("completing native launch: Wine window ready"); }, 20s))
        << run.log();

    ASSERT_EQ(::kill(launcher->pid(), GetParam()), 0);
    EXPECT_EQ(launcher->waitUntilExit(30s), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("termination requested by the desktop"), std::string::npos) << log;
    EXPECT_NE(log.find("Dock quit forwarded to pid="), std::string::npos) << log;
    EXPECT_NE(log.find("all session clients exited; native Dock owner exits"), std::string::npos) << log;
    EXPECT_NE(log.find("idle prefix Wine server stopped after client exit"), std::string::npos) << log;
    EXPECT_TRUE(desktop.waitUntilNoWindow("QelvanStudio", 5s));
    EXPECT_TRUE(run.runtimeEntries().empty()) << run.runtimeEntries().front();
    EXPECT_TRUE(eventually([&] { return run.prefixProcesses().empty(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Desktop, SignalledSession, ::testing::Values(SIGTERM, SIGHUP, SIGINT),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == SIGTERM ? "Logout"
                                                : info.param == SIGHUP ? "HangUp"
                                                                       : "Interrupt");
                         });

// A client that shows no window yet and will not quit: the quit rules refuse with their alert,
// and a second signal ends the launcher without waiting for an answer; the session directory
// goes with it, the client is left to the user.
TEST(SessionEnd, ASecondSignalEndsWithoutAskingAndCleansUp) {
    TempDir dir;
    DesktopSession desktop(testHome());
    DemoBundleRun run(dir / "bundle", dir / "home", desktop.name());
    run.useSeed(windowsProgram("idle_guard_sleeper"));
    auto launcher = run.start();
    ASSERT_TRUE(eventually([&] { return run.logHas("launching updater from external prefix"); }, 40s)) << run.log();
    ASSERT_TRUE(eventually([&] { return run.logHas("Dock session client PIDs: ["); }, 20s)) << run.log();

    ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    // The quit rules' answer while the client is still starting.
    ASSERT_TRUE(desktop.waitForWindow("QelvanStudio", 20s)) << "no refusal alert";
    ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->waitUntilExit(30s), 0) << run.log();
    const std::string log = run.log();
    EXPECT_NE(log.find("termination requested again by the desktop; ending without asking"), std::string::npos)
        << log;
    EXPECT_TRUE(run.runtimeEntries().empty()) << run.runtimeEntries().front();
    for (std::int32_t pid : run.prefixProcesses()) ::kill(pid, SIGKILL);
}

TEST(SessionEnd, ALostDisplayLeavesNoSessionBehind) {
    TempDir dir;
    auto desktop = std::make_unique<DesktopSession>(testHome());
    DemoBundleRun run(dir / "bundle", dir / "home", desktop->name());
    auto launcher = run.start();
    ASSERT_TRUE(desktop->waitForWindow("QelvanStudio", 40s)) << run.log();
    ASSERT_TRUE(eventually([&] { return run.logHas("completing native launch: Wine window ready"); }, 20s))
        << run.log();

    ::kill(desktop->serverPid(), SIGKILL);
    launcher->waitUntilExit(30s);
    EXPECT_FALSE(launcher->isRunning());
    const std::string log = run.log();
    EXPECT_NE(log.find("the display is gone; cleaning up without asking"), std::string::npos) << log << run.errors();
    EXPECT_TRUE(run.runtimeEntries().empty()) << run.runtimeEntries().front();
    EXPECT_TRUE(eventually([&] { return run.prefixProcesses().empty(); }, 20s));
    desktop.reset();
}

}  // namespace
}  // namespace qelvan::testing
