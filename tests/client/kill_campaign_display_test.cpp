// The launcher in application mode killed outright (SIGKILL: the OOM killer, a crash, a session
// torn down) at a moment of its start, and started again. Whatever the moment, the next start
// ends with exactly one client, adopting the one a dead launcher left rather than opening a
// second beside it, no session directory of a dead launcher survives it, and it ends with its
// client as a launcher that was never killed would.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "host/dock_session_owner.h"
#include "host/prefix_clients.h"
#include "host/prefix_processes.h"
#include "platform/application_windows.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "support/demo_bundle_run.h"
#include "support/desktop_session.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDockOwnerReady = "Dock owner ready; Wine child Dock items are proxied by the native app";
constexpr const char* kPrefixLocked = "existing prefix reused";
constexpr const char* kProfileApplied = "UI profile applied: ";
constexpr const char* kBootstrapCompleted = "bootstrap-only completed";
constexpr const char* kUpdaterLaunching = "launching updater from external prefix";
constexpr const char* kUpdaterReporting = "Dock session client PIDs: [";
constexpr const char* kUpdaterExited = "updater wine process exit=0";
constexpr const char* kWindowReady = "completing native launch: Wine window ready";
constexpr const char* kAdopting = "adopting the client a launcher that is gone left running";
constexpr const char* kDeadSessionRemoved = "removed dock session directory ";

struct Campaign {
    const char* name;
    // The log line at which each launcher in turn is killed, before the start that must cope.
    std::vector<const char*> killAt;
    // A client was up when the last one was killed: the next start must adopt it.
    bool clientLeft;
};

std::ostream& operator<<(std::ostream& out, const Campaign& campaign) { return out << campaign.name; }

class KilledLauncher : public ::testing::TestWithParam<Campaign> {};

TEST_P(KilledLauncher, TheNextStartEndsWithExactlyOneClientAndNoDeadSessionDirectory) {
    TempDir dir;
    DesktopSession desktop(testHome());
    DemoBundleRun run(dir / "bundle", dir / "home", desktop.name());
    auto table = makeProcessTable();
    auto applications = makeRunningApplications(desktop.name());
    auto clients = [&] { return PrefixClients::find(hostFiles(), *table, *applications, run.prefix()); };

    std::vector<pid_t> dead;
    for (const char* moment : GetParam().killAt) {
        auto launcher = run.start();
        const pid_t pid = launcher->pid();
        ASSERT_TRUE(eventually([&] { return run.logOf(pid).find(moment) != std::string::npos; }, 30s))
            << "never reached \"" << moment << "\":\n"
            << run.logOf(pid) << run.errors();
        launcher->kill();
        dead.push_back(pid);
    }

    auto launcher = run.start();
    const pid_t pid = launcher->pid();
    auto log = [&] { return run.logOf(pid); };
    // What the killed launchers had done, for a start that cannot cope with it.
    auto deadLogs = [&] {
        std::string text;
        for (pid_t killed : dead) text += "--- killed launcher " + std::to_string(killed) + ":\n" + run.logOf(killed);
        return text;
    };
    ASSERT_TRUE(eventually([&] { return log().find(kWindowReady) != std::string::npos; }, 30s))
        << log() << run.errors() << deadLogs();
    // Once no updater is left (this launcher's, or one a dead launcher had started), no further
    // client can come.
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& process : clients())
                if (process.clientRole && !process.mainClient) return false;
            return true;
        },
        20s));
    std::vector<pid_t> mainClients;
    for (const auto& process : clients())
        if (process.mainClient) mainClients.push_back(process.pid);
    ASSERT_EQ(mainClients.size(), 1u) << log();
    std::size_t windows = 0;
    for (const auto& window : desktop.managedWindows()) windows += window.title == "QelvanStudio";
    EXPECT_EQ(windows, 1u);

    const std::string started = log();
    if (GetParam().clientLeft) {
        EXPECT_NE(started.find(kAdopting), std::string::npos) << started;
        EXPECT_EQ(started.find(kUpdaterLaunching), std::string::npos) << started;
    }
    // Only this launcher's own session directory is left; each dead one's went at a start.
    std::vector<std::string> sessions;
    for (const auto& name : run.runtimeEntries())
        if (name.find("qelvanstudio-dock-") != std::string::npos) sessions.push_back(name);
    ASSERT_EQ(sessions.size(), 1u) << ::testing::PrintToString(sessions);
    auto owner = DockSessionOwner::readRecord(hostFiles(), run.runtime() / sessions[0]);
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, pid);
    std::string removals;
    for (pid_t killed : dead) removals += run.logOf(killed);
    removals += started;
    for (pid_t killed : dead)
        EXPECT_NE(removals.find(" of launcher pid=" + std::to_string(killed) + " that is gone"), std::string::npos)
            << removals;

    // Asked to close, the client goes and the launcher follows it out with the prefix's server.
    EXPECT_TRUE(makeApplicationWindows(desktop.name())->closeWindows(mainClients[0]));
    EXPECT_EQ(launcher->waitUntilExit(30s), 0) << log();
    const std::string ended = log();
    EXPECT_NE(ended.find("all session clients exited; native Dock owner exits"), std::string::npos) << ended;
    EXPECT_NE(ended.find("idle prefix Wine server stopped after client exit"), std::string::npos) << ended;
    EXPECT_TRUE(run.runtimeEntries().empty()) << run.runtimeEntries().front();
    EXPECT_TRUE(eventually([&] { return PrefixProcesses::find(hostFiles(), *table, run.prefix()).empty(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(
    Start, KilledLauncher,
    ::testing::Values(Campaign{"BeforeTheBootstrap", {kDockOwnerReady}, false},
                      // The prefix lock held, before and after the first change to the prefix.
                      Campaign{"UnderThePrefixLock", {kPrefixLocked}, false},
                      Campaign{"AmidTheBootstrapsChanges", {kProfileApplied}, false},
                      Campaign{"AfterTheBootstrap", {kBootstrapCompleted}, false},
                      Campaign{"AsTheUpdaterStarts", {kUpdaterLaunching}, false},
                      Campaign{"WhileTheUpdaterRuns", {kUpdaterReporting}, true},
                      Campaign{"AsTheClientStarts", {kUpdaterExited}, true},
                      Campaign{"WithTheClientUp", {kWindowReady}, true},
                      // The adopting launcher killed in turn, once it has adopted and removed
                      // its dead predecessor's directory (killed between the removal and its
                      // log line, nobody could say whose directory went): its successor adopts
                      // the client a launcher two starts back began.
                      Campaign{"AgainAfterAdopting", {kWindowReady, kDeadSessionRemoved}, true}),
    [](const ::testing::TestParamInfo<Campaign>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvan::testing
