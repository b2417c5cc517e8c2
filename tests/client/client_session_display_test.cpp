// The client's start end to end on the real engine under a real X server with a window manager:
// the launcher's bootstrap, the demo updater started through the dock session, the dock bridge
// inside the real Wine processes, and the clean-up after the client.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/launcher.h"
#include "support/desktop_session.h"
#include "platform/main_display.h"
#include "platform/process_control.h"
#include "platform/process_start_time.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "support/delegating_process_table.h"
#include "support/host_services.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

// The host's process table with another process standing in for the launcher: the session
// names it as the parent the bridges watch, so the test can end "the launcher" by ending it.
class StandInParentTable : public DelegatingProcessTable {
public:
    StandInParentTable(const ProcessTable& host, std::int32_t parent) : DelegatingProcessTable(host), parent_(parent) {}
    std::int32_t ownPID() const override { return parent_; }

private:
    std::int32_t parent_;
};

// xprop's answer for one property of a window on the desktop.
std::string windowProperty(const DesktopSession& desktop, unsigned long window, const std::string& property) {
    TempDir scratch;
    const fs::path out = scratch / "out";
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "xprop -id " + std::to_string(window) + " " + property + " > '" + out.string() + "' 2>&1"};
    options.environment = isolatedEnvironment(testHome());
    options.environment["DISPLAY"] = desktop.name();
    TestChild(options).waitUntilExit(20s);
    std::string text = readText(out);
    // The icon's pixels are long; only whether it is set matters.
    return text.substr(0, 200);
}

class ClientSession : public ::testing::Test {
protected:
    void SetUp() override {
        bundle = makeTestBundle(dir / "bundle");
        const fs::path contents = bundle.app / "Contents";
        fs::copy_file(windowsProgram("demo-autoupdate"), contents / "Resources/Seed/B/autoupdate.exe",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(binaryDir() / "QelvanStudioDockBridge.so", contents / "Frameworks/QelvanStudioDockBridge.so");
        fs::copy_file(sourceDir() / "packaging/AppIcon.png", contents / "Resources/AppIcon.png");
        fs::create_directories(dir / "run");

        ChildProcessOptions sleeper;
        sleeper.executable = "/bin/sleep";
        sleeper.arguments = {"600"};
        parent = std::make_unique<TestChild>(sleeper);
        table = std::make_unique<StandInParentTable>(*hostTable, parent->pid());

        Environment environment = launcherEnvironment(home);
        environment["DISPLAY"] = desktop.name();
        environment["XDG_RUNTIME_DIR"] = (dir / "run").string();
        HostServices services = hostServices();
        services.processes = table.get();
        services.applications = applications.get();
        services.mainDisplayMode = [environment] { return mainDisplayMode(environment); };
        Bundle given;
        given.directory = bundle.app;
        given.resources = contents / "Resources";
        given.privateFrameworks = contents / "Frameworks";
        launcher = std::make_unique<Launcher>(LaunchConfiguration::make(given, environment, home / ".local/share"),
                                              services);
        prefix = launcher->configuration().prefix;
        // A prepared prefix saves the engine's own initialisation (a copy of the tests' one).
        fs::create_directories(prefix.parent_path());
        copyPrefix(templatePrefix(), prefix);
    }
    void TearDown() override {
        if (launcher && fs::exists(prefix / "system.reg")) stopWineServer(prefix);
    }

    // Waits for the updater's end; its status.
    std::optional<std::int32_t> updaterStatus() {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 60s, [this] { return status.has_value(); });
        return status;
    }
    WatchedChildProcess::TerminationHandler onExit() {
        return [this](std::int32_t value) {
            std::lock_guard lock(mutex);
            status = value;
            changed.notify_all();
        };
    }
    std::optional<DockChild> mainClient() {
        for (const auto& child : launcher->client().dockSession()->children())
            if (child.isMainClient) return child;
        return std::nullopt;
    }

    TempDir dir;
    fs::path home = dir / "home";
    DesktopSession desktop{testHome()};
    TestBundle bundle;
    std::unique_ptr<TestChild> parent;
    std::unique_ptr<ProcessTable> hostTable = makeProcessTable();
    std::unique_ptr<ProcessTable> table;
    std::unique_ptr<RunningApplications> applications = makeRunningApplications(desktop.name());
    std::unique_ptr<Launcher> launcher;
    fs::path prefix;
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::int32_t> status;
};

TEST_F(ClientSession, TheDemoClientRunsInsideTheSessionAndItsPrefixStopsAfterIt) {
    auto session = launcher->client().enableDockIntegration();
    auto updater = launcher->client().startClient(onExit());
    const std::int32_t updaterPID = updater->pid();
    EXPECT_EQ(updaterStatus(), 0);

    // The client's bridge reports its window; the updater reported too while it ran.
    ASSERT_TRUE(eventually([&] { auto c = mainClient(); return c && c->hasWindow && c->gui; }, 40s));
    const DockChild client = *mainClient();
    EXPECT_TRUE(fs::exists(session->directory() / DockSession::stateFileName(updaterPID)));
    // No other Wine process (services, explorer, the server) wrote a state file.
    for (const auto& name : hostFiles().directoryNames(session->directory())) {
        if (!name.ends_with(".json")) continue;
        EXPECT_TRUE(name == DockSession::stateFileName(client.pid) || name == DockSession::stateFileName(updaterPID))
            << name;
    }
    // The updater has gone: its report is stale now and ignored; a report with the client's pid
    // and another start time is too.
    const auto start = *processStartTime(client.pid);
    writeText(session->directory() / "reused.json",
              "{\"pid\":" + std::to_string(client.pid) + ",\"startSec\":" + std::to_string(start.seconds - 5) +
                  ",\"startUsec\":0}");
    auto children = session->children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0].pid, client.pid);

    // Kept out of the taskbar while the launcher lives.
    auto window = desktop.waitForWindow("QelvanStudio", 20s);
    ASSERT_TRUE(window);
    EXPECT_EQ(window->pid, client.pid);
    EXPECT_TRUE(eventually([&] {
        return windowProperty(desktop, window->id, "_NET_WM_STATE").find("_NET_WM_STATE_SKIP_TASKBAR") != std::string::npos;
    }, 10s));
    desktop.saveScreenshot(binaryDir() / "test-screenshots/ClientSession.client.png");

    // A new activation token brings the iconified window back as the active one.
    ASSERT_EQ(desktop.xdotool({"windowminimize", std::to_string(window->id)}), 0);
    ASSERT_TRUE(eventually([&] {
        return windowProperty(desktop, window->id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") != std::string::npos;
    }, 10s));
    session->restoreWindows(client);
    EXPECT_TRUE(desktop.waitForActiveWindow("QelvanStudio", 10s));
    EXPECT_TRUE(eventually([&] {
        return windowProperty(desktop, window->id, "_NET_WM_STATE").find("_NET_WM_STATE_HIDDEN") == std::string::npos;
    }, 10s));

    // The launcher gone: the window is back in the taskbar with the session's icon, and the
    // client keeps running.
    parent->kill();
    EXPECT_TRUE(eventually([&] {
        return windowProperty(desktop, window->id, "_NET_WM_STATE").find("SKIP_TASKBAR") == std::string::npos &&
               windowProperty(desktop, window->id, "_NET_WM_ICON").find("_NET_WM_ICON(CARDINAL) =") != std::string::npos;
    }, 2s));
    EXPECT_TRUE(hostTable->isAlive(client.pid));

    // The client closes; the prefix has only Wine's idle helpers left and its server stops.
    ::kill(client.pid, SIGKILL);
    ASSERT_TRUE(eventually([&] { return session->children().empty(); }, 20s));
    EXPECT_TRUE(launcher->client().stopIdlePrefixAfterClientExit());
    const std::string log = readText(launcher->log().path());
    EXPECT_NE(log.find("] launching updater from external prefix\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] idle prefix Wine server stopped after client exit\n"), std::string::npos) << log;

    // Released with the launcher, the session leaves nothing behind.
    const fs::path directory = session->directory();
    session.reset();
    launcher.reset();
    EXPECT_FALSE(fs::exists(directory));
}

}  // namespace
}  // namespace qelvan::testing
