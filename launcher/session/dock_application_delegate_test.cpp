// The application's rules over a shell, a desktop, a launcher and a main thread the test
// answers and drives by hand: no display, no engine, no process of its own.

#include "session/dock_application_delegate.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <unordered_set>

#include "base/launcher_error.h"
#include "host/file_dialog_exchange.h"
#include "support/file_dialog_request_bytes.h"
#include "support/hand_driven_main_thread.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::HandDrivenMainThread;
using Status = RosettaSupport::Status;

// Records what the delegate asks of the toolkit; alerts take their answers from `answers`;
// file panels are only recorded as shown.
class RecordingShell : public ApplicationShell {
public:
    // Holds the completion of the panel now up; an empty `shown` means no panel. Tests read it to
    // see that the host presented something, and end the panel through cancel().
    struct Panel : FileDialogPanel {
        void present(const FileDialogRequest&, Completion completion) override { shown = std::move(completion); }
        void cancel() override {
            // The completion is moved out before it is called, so a second cancel() finds nothing
            // to call, and a panel presented from inside the completion is not wiped afterwards.
            if (auto completion = std::exchange(shown, nullptr)) completion(FileDialogPanelResult{});
        }
        void bringLauncherForward() override {}
        void returnFocus() override {}
        Completion shown;
    };

    // True after finishLaunching(), or when a test sets `finished` itself. setLaunchReady() leaves
    // it alone, so a test that wants the launch completed after readiness has to play the
    // toolkit's part.
    bool launchCompleted() const override { return finished; }
    void setLaunchReady() override { launchReady = true; }
    void finishLaunching() override { finished = true; }
    // Only records the request. No quit rules and no clean-up follow from it, so tests call
    // shouldTerminate() and willTerminate() themselves where the shell would.
    void terminate() override { events.push_back("terminate"); }
    void terminateWithoutAsking() override { events.push_back("terminate without asking"); }
    void activateSelf() override { events.push_back("activate self"); }
    void buildMenu(const std::string& name, bool update) override {
        events.push_back("menu " + name + (update ? " with update" : ""));
    }
    int alert(AlertStyle, const std::string& message, const std::string& informative,
              const std::vector<std::string>&) override {
        // Text is kept as "message | informative", the form the tests compare. The style and the
        // button titles are dropped.
        alerts.push_back(message + " | " + informative);
        // The answer is the index of the chosen button. With nothing queued it is 0, the first
        // button, which accepts the runtime offer; a test that declines queues 1. The queue is
        // checked first because front() and pop_front() on an empty deque are undefined.
        int answer = answers.empty() ? 0 : answers.front();
        if (!answers.empty()) answers.pop_front();
        return answer;
    }
    void showRuntimeWindow(const std::string& h, const std::string& d) override {
        windowShown = true;
        heading = h;
        details = d;
    }
    void setRuntimeHeading(const std::string& text) override { heading = text; }
    void setRuntimeDetails(const std::string& text) override { details = text; }
    void setRuntimeRetryVisible(bool visible) override { retryVisible = visible; }
    bool runtimeWindowShown() const override { return windowShown; }
    void raiseRuntimeWindow() override { events.push_back("raise runtime window"); }
    // The heading and details stay as they were, so the last texts can still be read after the
    // window has gone.
    void closeRuntimeWindow() override { windowShown = false; }
    FileDialogPanel& fileDialogPanel() override { return panel; }

    bool finished = false;
    bool launchReady = false;
    Panel panel;
    std::vector<std::string> events;
    std::vector<std::string> alerts;
    std::deque<int> answers;
    bool windowShown = false;
    std::string heading, details;
    bool retryVisible = false;
};

// Other processes as the test says they are: which have an application, and what was asked of
// their windows.
struct Desktop : RunningApplications, ApplicationWindows {
    std::unordered_set<pid_t> applicationPIDs() const override { return applications; }
    std::vector<WindowId> windowsOf(pid_t) const override { return {}; }
    bool activate(pid_t pid) const override {
        // Goes into the shell's own event list, so one list shows the order of toolkit calls and
        // desktop calls. `events` must be set before this is called; App's constructor does so.
        events->push_back("activate " + std::to_string(pid));
        return true;
    }
    bool closeWindows(pid_t pid) const override {
        events->push_back("quit " + std::to_string(pid));
        // The false is what appears as "accepted=false" in the quit lines of the log, just as
        // activate()'s true appears as "accepted=true".
        return false;
    }
    std::unordered_set<pid_t> applications;
    std::vector<std::string>* events = nullptr;
};

// The client's updater as the test runs it: its end is what the test reports.
struct FakeUpdater : WatchedProcess {
    // The flag belongs to the FakeRun that made this updater and must outlive it. Sharing it lets
    // exitUpdater change what isRunning() answers here.
    FakeUpdater(pid_t pid, bool* running) : pid_(pid), running_(running) {}
    pid_t pid() const override { return pid_; }
    bool isRunning() const override { return *running_; }
    void terminate() override {}
    pid_t pid_;
    bool* running_;
};

// A launcher whose session's children the test sets; its updater exits when the test says.
struct FakeRun : ClientRun {
    // Gives configuration() a usable value from the start; App replaces it with one built from the
    // test's own dictionary and environment.
    FakeRun() {
        Bundle bundle;
        bundle.directory = "/Apps/QelvanStudio.app";
        bundle.resources = bundle.directory / "Contents/Resources";
        setConfiguration(bundle, {});
    }
    void setConfiguration(Bundle bundle, const Environment& environment) {
        configured = LaunchConfiguration::make(bundle, environment, "/home/u/.local/share");
    }
    const LaunchConfiguration& configuration() const override { return configured; }
    void log(const std::string& line) override { lines.push_back(line); }
    std::filesystem::path logPath() const override { return "/logs/launch.log"; }
    std::filesystem::path enableDockIntegration() override {
        // Thrown before `session` is set, so after a failure hasSession() still answers false.
        if (sessionError) throw *sessionError;
        session = true;
        // A real temporary directory, because the file-dialog tests look for the ready marker in
        // it and write their requests there.
        return sessionDirectory.path();
    }
    bool hasSession() const override { return session; }
    std::vector<DockChild> children() override { return kids; }
    void restoreWindows(const DockChild& child) override { restored.push_back(child.pid); }
    void cleanupSession() override { cleaned = true; }
    // The client a launcher that is gone left running: its processes are whatever `leftover`
    // holds at each look.
    struct Leftover : AdoptedClient {
        explicit Leftover(FakeRun* run) : run(run) {}
        // Reads the list anew at each call, so a test changes the adopted processes by assigning
        // `leftover` and letting the next look come round.
        std::vector<DockChild> children() override { return run->leftover; }
        FakeRun* run;
    };
    std::unique_ptr<AdoptedClient> adoptLeftoverClient() override {
        if (adoptError) throw *adoptError;
        // Null means nothing was left running, and the start goes on to startClient(). An
        // adoptError comes before this answer, whatever leftoverFound says.
        return leftoverFound ? std::make_unique<Leftover>(this) : nullptr;
    }
    std::unique_ptr<WatchedProcess> startClient(WatchedProcess::TerminationHandler onExit) override {
        // Counted before the error is thrown, so `starts` is the number of attempts, failed ones
        // included. Zero therefore proves that no start was even tried.
        ++starts;
        if (startError) throw *startError;
        // Set only by a start that succeeded. Before that the function is empty and calling it
        // throws, so tests make sure start-up has completed first.
        exitUpdater = [this, onExit](std::int32_t status) {
            // The flag drops before the handler runs, so a handler that asks isRunning() already
            // gets false.
            updaterRunning = false;
            onExit(status);
        };
        updaterRunning = true;
        return std::make_unique<FakeUpdater>(updaterPID, &updaterRunning);
    }
    bool stopIdlePrefixAfterClientExit() override {
        // Every call counts, whatever it returns, which lets the tests tell "stopped once" from
        // "stopped again" when several ends meet.
        ++stops;
        return stopSucceeds;
    }
    // Compares whole lines, not parts: a log text that changes by one character makes the
    // expectations that quote it fail.
    bool logged(const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); }

    LaunchConfiguration configured;
    testing::TempDir sessionDirectory;
    std::vector<std::string> lines;
    bool session = false;
    std::vector<DockChild> kids;
    std::vector<std::int32_t> restored;
    bool cleaned = false;
    std::optional<Error> sessionError, startError, adoptError;
    bool leftoverFound = false;
    std::vector<DockChild> leftover;
    int starts = 0;
    const pid_t updaterPID = 4242;
    bool updaterRunning = false;
    // Ends the updater with a status, as its watch would report it.
    std::function<void(std::int32_t)> exitUpdater;
    int stops = 0;
    bool stopSucceeds = true;
};

// One application with its surroundings. The delegate gets raw pointers to `shell`, `main` and
// `desktop`, which are declared before it and so are destroyed after this reference to it is
// released. The service callbacks capture the App's address, so it must stay where it was built.
struct App {
    RecordingShell shell;
    HandDrivenMainThread main;
    Desktop desktop;
    FakeRun* run = nullptr;
    std::shared_ptr<FakeRun> runOwner = std::make_shared<FakeRun>();
    Status runtime = Status::ready();
    std::vector<RosettaInstallationMonitor::Completion> probes;
    int installerOpened = 0;
    std::optional<std::string> installerError;
    std::shared_ptr<DockApplicationDelegate> delegate;

    explicit App(std::map<std::string, InfoDictionary::Value> info = {}, Environment environment = {},
                 bool launcherFails = false) {
        run = runOwner.get();
        // Joins the desktop's records to the shell's, which is why events.back() can be either
        // "terminate" or "activate 8".
        desktop.events = &shell.events;
        Bundle bundle;
        bundle.directory = "/Apps/QelvanStudio.app";
        bundle.resources = bundle.directory / "Contents/Resources";
        bundle.info = InfoDictionary(info);
        // Done before the delegate exists, so the launcher it makes already reports this bundle
        // and environment.
        run->setConfiguration(bundle, environment);
        DockApplicationDelegate::Services services;
        services.shell = &shell;
        services.mainThread = &main;
        services.applications = &desktop;
        services.windows = &desktop;
        services.files = &testing::hostFiles();
        // The wall clock is the real one, while `now` below is the hand-driven clock. Advancing
        // the main thread moves the session's grace periods and limits, but not the ages of
        // file-dialog files.
        services.wallClock = [] { return std::chrono::system_clock::now(); };
        services.now = [this] { return main.now; };
        services.info = bundle.info;
        services.makeLauncher = [this, launcherFails]() -> std::unique_ptr<ClientRun> {
            // Fails before there is a launcher, hence before there is a log. The alert of such a
            // failure therefore carries no log path, unlike that of a failed client start.
            if (launcherFails) throw LauncherError::invalidConfiguration("QelvanStudioWineEngine");
            return std::make_unique<Forward>(runOwner);
        };
        // Reads `runtime` at the time of the check, so a test may change it after building the App
        // and before beginStartup().
        services.runtimeCheck = [this] { return runtime; };
        // The probe stays unanswered until the test calls its completion, so the test decides when
        // the runtime turns out ready, unsupported or unclear.
        services.runtimeProbe = [this](RosettaInstallationMonitor::Completion done) { probes.push_back(done); };
        services.installRuntime = [this](const std::atomic<bool>&) {
            ++installerOpened;
            // An empty optional means the installer ran without trouble; a text is its error,
            // which the delegate logs while it goes on waiting.
            return installerError;
        };
        services.updateFramework = [](MacUpdater&, const MacUpdater::Configuration&) {
            return std::make_unique<NoUpdateFramework>();
        };
        services.stopAcceptingReopen = [this] {
            // Notes how much of the ending had been done when the channel closed. "prefix stops 0,
            // not cleaned" means that neither slow step had begun.
            reopenClosings.push_back("prefix stops " + std::to_string(run->stops) +
                                     (run->cleaned ? ", cleaned" : ", not cleaned"));
        };
        delegate = DockApplicationDelegate::make(services);
    }
    // When the reopen channel was closed: how far the end had got by then.
    std::vector<std::string> reopenClosings;

    // The delegate owns its launcher; the test keeps looking at the same fake through this.
    struct Forward : ClientRun {
        // Shares the fake with App, so it stays valid for the test to read even after the delegate
        // has let go of its launcher.
        explicit Forward(std::shared_ptr<FakeRun> to) : to(std::move(to)) {}
        const LaunchConfiguration& configuration() const override { return to->configuration(); }
        void log(const std::string& l) override { to->log(l); }
        std::filesystem::path logPath() const override { return to->logPath(); }
        std::filesystem::path enableDockIntegration() override { return to->enableDockIntegration(); }
        bool hasSession() const override { return to->hasSession(); }
        std::vector<DockChild> children() override { return to->children(); }
        void restoreWindows(const DockChild& c) override { to->restoreWindows(c); }
        void cleanupSession() override { to->cleanupSession(); }
        std::unique_ptr<AdoptedClient> adoptLeftoverClient() override { return to->adoptLeftoverClient(); }
        std::unique_ptr<WatchedProcess> startClient(WatchedProcess::TerminationHandler h) override {
            return to->startClient(std::move(h));
        }
        bool stopIdlePrefixAfterClientExit() override { return to->stopIdlePrefixAfterClientExit(); }
        std::shared_ptr<FakeRun> to;
    };

    // Runs the work posted so far (the runtime check and the client start run as background
    // work of the hand-driven main thread, at once) and answers whether `done` holds then.
    template <typename Condition>
    bool until(Condition done) {
        // One pass, not a loop: the posted work runs once and the condition is read once. A start
        // whose background work is held needs explicit runBackground() calls before this can
        // succeed.
        main.runPosted();
        return done();
    }
    // Starts up with a ready runtime and lets the updater exit with `status`.
    void startedAndUpdaterExited(std::int32_t status = 0) {
        delegate->beginStartup();
        main.runPosted();
        // Guards the next step, since exitUpdater is set only once the client start has succeeded.
        // A failed ASSERT here leaves this helper, not the test that called it.
        ASSERT_TRUE(delegate->startupComplete());
        run->exitUpdater(status);
        // The exit report reaches the delegate by way of the main thread, so updaterExit() is
        // checked after the posted work has run.
        main.runPosted();
        ASSERT_TRUE(delegate->updaterExit());
    }
};

TEST(DockApplicationDelegate, AConfigurationErrorEndsInTheFailureAlertAndTermination) {
    App app({{"CFBundleDisplayName", std::string("演示")}}, {}, true);
    app.delegate->beginStartup();
    // The menu comes first, so the tray icon is there before the alert, and it bears the bundle's
    // display name rather than the default one. No posted work is run here: the whole failure
    // happens inside beginStartup().
    EXPECT_EQ(app.shell.events.front(), "menu 演示");
    ASSERT_EQ(app.shell.alerts.size(), 1u);
    EXPECT_EQ(app.shell.alerts[0], "演示 无法启动 | 应用配置无效：QelvanStudioWineEngine");
    EXPECT_TRUE(app.shell.finished);
    EXPECT_TRUE(app.delegate->startupFailed());
    EXPECT_TRUE(app.delegate->allowTermination());
    EXPECT_EQ(app.shell.events.back(), "terminate");
}

TEST(DockApplicationDelegate, AClientStartFailureShowsTheLogPath) {
    App app;
    app.run->startError = LauncherError::updaterMissing("/p/autoupdate.exe");
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupFailed(); }));
    ASSERT_EQ(app.shell.alerts.size(), 1u);
    // By now the launcher exists, so the log path follows the error after a blank line.
    EXPECT_EQ(app.shell.alerts[0],
              "QelvanStudio 无法启动 | autoupdate.exe 不存在：/p/autoupdate.exe\n\n日志：/logs/launch.log");
    EXPECT_TRUE(app.run->logged("startup failed: autoupdate.exe 不存在：/p/autoupdate.exe"));
    EXPECT_TRUE(app.run->logged("completing native launch: startup failed"));
    // The refresh loop has stopped and does nothing more.
    EXPECT_FALSE(app.delegate->refreshing());
}

TEST(DockApplicationDelegate, TheSessionEndsShortlyAfterTheLastClientHasGone) {
    App app;
    app.startedAndUpdaterExited();
    EXPECT_TRUE(app.run->logged("Intel runtime execution check passed"));
    EXPECT_TRUE(app.run->logged("Dock owner ready; Wine child Dock items are proxied by the native app"));
    EXPECT_TRUE(app.run->logged("updater wine process exit=0; continue tracking this session's clients"));
    // The updater's exit alone does not end the session. With no client seen yet, the long grace
    // of three seconds applies, which gives the client time to appear.
    EXPECT_FALSE(app.delegate->allowTermination());

    // The client reports, without a window first: not ready yet, but a client.
    app.run->kids = {DockChild{200, 0, true, false, true}, DockChild{100, 0, false, false, false}};
    app.main.advance(0.2);
    // The children were given as 200, 100 and are logged as 100, 200: the PIDs are put in
    // ascending order, so the same set gives the same line however the children are listed.
    EXPECT_TRUE(app.run->logged("Dock session client PIDs: [100, 200]"));
    EXPECT_FALSE(app.shell.launchReady);
    EXPECT_TRUE(app.delegate->lifetime().sawClient);
    // Until the window is up the session is looked at more often, then at the usual pace.
    EXPECT_EQ(app.delegate->refreshInterval(), 0.05);
    app.run->kids = {DockChild{200, 1, true, true, true}};
    app.main.advance(0.05);
    EXPECT_TRUE(app.run->logged("completing native launch: Wine window ready"));
    EXPECT_TRUE(app.shell.launchReady);
    // Readiness was only announced to the shell; this stands for the toolkit completing the
    // launch. The next look, 0.05 s later, sees it and slows the timer to 0.2 s.
    app.shell.finished = true;
    app.main.advance(0.05);
    EXPECT_EQ(app.delegate->refreshInterval(), 0.2);

    // Gone: two ticks later (0.15 s of grace after a client) the launcher ends.
    app.run->kids.clear();
    app.main.advance(0.2);
    EXPECT_TRUE(app.run->logged("Dock session client PIDs: []"));
    EXPECT_TRUE(app.delegate->refreshing());
    // The previous look was the first to find no children, and the grace had not passed. This one
    // comes 0.2 s later, beyond 0.15 s, and ends the session.
    app.main.advance(0.2);
    EXPECT_FALSE(app.delegate->refreshing());
    EXPECT_TRUE(app.run->logged("all session clients exited; native Dock owner exits"));
    // willTerminate() has not been called in this test, so this stop comes from the session's own
    // end.
    EXPECT_EQ(app.run->stops, 1);
    EXPECT_TRUE(app.shell.alerts.empty());
    EXPECT_EQ(app.shell.events.back(), "terminate");
    EXPECT_TRUE(app.delegate->allowTermination());
    // An unchanged set of children was logged once each time it changed.
    EXPECT_EQ(std::count_if(app.run->lines.begin(), app.run->lines.end(),
                            [](const std::string& l) { return l.starts_with("Dock session client PIDs: "); }),
              3);
}

TEST(DockApplicationDelegate, AnUpdaterThatFailsWithoutAClientIsReportedAfterThreeSeconds) {
    App app;
    app.startedAndUpdaterExited(3);
    // 2.8 s stays under the three-second grace; the 0.4 s that follows makes 3.2 s and passes it.
    // The alert appears because the status is not zero and no client was ever seen.
    app.main.advance(2.8);
    EXPECT_TRUE(app.delegate->refreshing());
    app.main.advance(0.4);
    EXPECT_FALSE(app.delegate->refreshing());
    ASSERT_EQ(app.shell.alerts.size(), 1u);
    EXPECT_EQ(app.shell.alerts[0], "更新器退出（3） | 客户端没有继续运行。请查看启动日志。");
    EXPECT_TRUE(app.run->logged("updater wine process exit=3; continue tracking this session's clients"));
}

TEST(DockApplicationDelegate, OnlyTheClientOrAWindowOtherThanTheUpdatersCountsAsAClient) {
    App app;
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    const std::int32_t updater = *app.delegate->updaterPID();
    // The updater's own entry has its window values set but not the last one, which marks the
    // client, so it must not count. Otherwise the updater's progress window would shorten the
    // grace to 0.15 s before the real client appears.
    app.run->kids = {DockChild{updater, 0, true, true, false}};
    app.main.advance(0.2);
    EXPECT_FALSE(app.delegate->lifetime().sawClient);
    // The added child has no window, but its last value is true. That alone is enough to count it
    // as a client.
    app.run->kids = {DockChild{updater, 0, true, true, false}, DockChild{updater + 1, 0, false, false, true}};
    app.main.advance(0.2);
    EXPECT_TRUE(app.delegate->lifetime().sawClient);
}

TEST(DockApplicationDelegate, NoWindowWithinSixtySecondsCompletesTheLaunchAndKeepsTracking) {
    App app;
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    app.run->kids = {DockChild{300, 0, false, false, true}};
    // 59.8 s is just short of the limit and 60.2 s just past it. The child never shows a window,
    // so only the limit can complete the launch here.
    app.main.advance(59.8);
    EXPECT_FALSE(app.shell.launchReady);
    app.main.advance(0.4);
    EXPECT_TRUE(app.run->logged("completing native launch: 60s readiness limit reached; client still tracked"));
    EXPECT_TRUE(app.delegate->refreshing());
}

TEST(DockApplicationDelegate, ShowClientBringsTheMostRecentWindowedChildForwardUnlessAPanelIsUp) {
    App app({{"QelvanStudioNativeFileDialogs", true}});
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    EXPECT_TRUE(app.delegate->fileDialogsRunning());
    // Child 7 has the highest second value, 9, but its third value is false and it has no
    // application on the desktop. Of the other two, 8 with 5 beats 9 with 1, so 8 is brought
    // forward.
    app.run->kids = {DockChild{7, 9, false, true, false}, DockChild{8, 5, true, true, true}, DockChild{9, 1, true, true, false}};
    app.desktop.applications = {8, 9};
    // A client's file dialog: the host shows its panel at the next poll.
    const auto exchange = app.run->sessionDirectory.path();
    testing::RequestLayout request;
    request.title = u"打开";
    testing::hostFiles().writeFileAtomically(exchange / "fd-1.request", request.bytes());
    testing::hostFiles().writeFileAtomically(exchange / "fd-1.request.lease", "");
    app.main.advance(FileDialogExchange::pollIntervalSeconds);
    ASSERT_TRUE(app.shell.panel.shown);
    // While the panel is up, the reopen is answered without touching the client, because its
    // windows would otherwise come in front of the dialog it is waiting for.
    EXPECT_FALSE(app.delegate->shouldHandleReopen());
    EXPECT_TRUE(app.run->restored.empty());
    app.shell.panel.cancel();
    app.delegate->showClient();
    // A client this launcher started is first asked through its bridge to restore its windows, and
    // then activated through the desktop. An adopted client gets the second step only.
    EXPECT_EQ(app.run->restored, std::vector<std::int32_t>{8});
    EXPECT_EQ(app.shell.events.back(), "activate 8");
    EXPECT_TRUE(app.run->logged("Dock activation forwarded to pid=8, accepted=true"));
}

TEST(DockApplicationDelegate, QuitRules) {
    App app;
    // Background work now waits for runBackground(), which makes the moment before the runtime
    // check's answer observable.
    app.main.holdBackground = true;
    app.delegate->beginStartup();
    // Before the runtime check answered, termination is allowed.
    EXPECT_EQ(app.delegate->shouldTerminate(), DockApplicationDelegate::TerminateReply::now);
    // The start goes in hops: the runtime check in the background, its answer on the main thread,
    // the client start in the background, and its result on the main thread through until() below.
    app.main.runBackground();
    app.main.runPosted();
    app.main.runBackground();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    // Starting, no windowed child: refused with the alert.
    EXPECT_EQ(app.delegate->shouldTerminate(), DockApplicationDelegate::TerminateReply::cancel);
    ASSERT_EQ(app.shell.alerts.size(), 1u);
    EXPECT_EQ(app.shell.alerts[0], "客户端正在初始化或更新 | 请等待窗口出现后正常退出，避免中断更新。");
    // Windowed children are asked to quit; the launcher stays until they have gone.
    app.run->kids = {DockChild{8, 5, true, true, true}, DockChild{9, 1, true, true, false}, DockChild{10, 0, false, false, false}};
    app.desktop.applications = {8, 9, 10};
    // The reply is cancel although the request went out: the launcher must stay to follow the
    // clients while they save and close, and it ends later through the refresh.
    EXPECT_EQ(app.delegate->shouldTerminate(), DockApplicationDelegate::TerminateReply::cancel);
    EXPECT_TRUE(app.run->logged("Dock quit forwarded to pid=8, accepted=false"));
    EXPECT_TRUE(app.run->logged("Dock quit forwarded to pid=9, accepted=false"));
    EXPECT_FALSE(app.run->logged("Dock quit forwarded to pid=10, accepted=false"));

    app.delegate->willTerminate();
    EXPECT_TRUE(app.run->cleaned);
    EXPECT_FALSE(app.delegate->refreshing());
}

// A start that finds the client a killed launcher left running follows it instead of starting
// the updater: its window completes the launch, the tray and a second start bring it forward
// through the desktop (its bridge reads no requests any more), a quit asks its windows to close,
// and the launcher ends shortly after its last process, stopping the idle prefix.
TEST(DockApplicationDelegate, AnAdoptedClientIsShownFollowedAndEndedWith) {
    App app;
    app.run->leftoverFound = true;
    // 300 is the client with its window; 301 is a helper without one. Only 300 is activated and
    // asked to quit, but both keep the session alive.
    app.run->leftover = {DockChild{300, 0, true, true, true}, DockChild{301, 0, false, false, false}};
    app.desktop.applications = {300};
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    EXPECT_TRUE(app.delegate->adoptedClient());
    EXPECT_EQ(app.run->starts, 0);
    // Nothing was started, so there is no updater to name, and the session must not wait for an
    // exit report that will never come.
    EXPECT_FALSE(app.delegate->updaterPID());

    app.main.advance(0.2);
    EXPECT_TRUE(app.run->logged("Dock session client PIDs: [300, 301]"));
    EXPECT_TRUE(app.run->logged("completing native launch: Wine window ready"));
    EXPECT_TRUE(app.delegate->lifetime().sawClient);
    app.shell.finished = true;

    EXPECT_FALSE(app.delegate->shouldHandleReopen());
    EXPECT_EQ(app.shell.events.back(), "activate 300");
    EXPECT_TRUE(app.run->restored.empty());
    EXPECT_TRUE(app.run->logged("Dock activation forwarded to pid=300, accepted=true"));
    // Cleared so that the comparison below covers the whole reaction to becoming active: one
    // activation, made from a short timer and therefore seen only after time has advanced.
    app.shell.events.clear();
    app.delegate->didBecomeActive();
    app.main.advance(0.1);
    EXPECT_EQ(app.shell.events, std::vector<std::string>{"activate 300"});

    EXPECT_EQ(app.delegate->shouldTerminate(), DockApplicationDelegate::TerminateReply::cancel);
    EXPECT_EQ(app.shell.events.back(), "quit 300");
    EXPECT_TRUE(app.run->logged("Dock quit forwarded to pid=300, accepted=false"));
    EXPECT_TRUE(app.shell.alerts.empty());

    // The windowless process stays a while after the window has gone.
    app.run->leftover = {DockChild{301, 0, false, false, false}};
    // A full second is far beyond the 0.15 s grace, so the session lasts because 301 is still
    // there, not because the grace is running.
    app.main.advance(1.0);
    EXPECT_TRUE(app.delegate->refreshing());
    app.run->leftover.clear();
    app.main.advance(0.2);
    EXPECT_TRUE(app.delegate->refreshing());
    // The short grace applies although 301 was not a client, because 300 had been seen as one
    // earlier and that is remembered.
    app.main.advance(0.2);
    EXPECT_FALSE(app.delegate->refreshing());
    EXPECT_TRUE(app.run->logged("all session clients exited; native Dock owner exits"));
    EXPECT_EQ(app.run->stops, 1);
    EXPECT_TRUE(app.shell.alerts.empty());
    EXPECT_EQ(app.shell.events.back(), "terminate");
    EXPECT_EQ(app.run->starts, 0);
}

// An adopted updater still at work: no window, so a quit is refused as during any start, and
// without a client ever seen the session ends three seconds after it has gone, with no updater
// alert (this launcher's updater never ran).
TEST(DockApplicationDelegate, AnAdoptedUpdaterWithoutAWindowHoldsTheQuitAndEndsAfterTheLongGrace) {
    App app;
    app.run->leftoverFound = true;
    app.run->leftover = {DockChild{301, 0, false, false, false}};
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    app.main.advance(0.2);
    EXPECT_EQ(app.delegate->shouldTerminate(), DockApplicationDelegate::TerminateReply::cancel);
    ASSERT_EQ(app.shell.alerts.size(), 1u);
    EXPECT_EQ(app.shell.alerts[0], "客户端正在初始化或更新 | 请等待窗口出现后正常退出，避免中断更新。");
    app.run->leftover.clear();
    // No child here ever counted as a client, so the three-second grace applies: still following
    // at 2.8 s, ended by 3.2 s.
    app.main.advance(2.8);
    EXPECT_TRUE(app.delegate->refreshing());
    app.main.advance(0.4);
    EXPECT_FALSE(app.delegate->refreshing());
    // Still the one alert from the refused quit. An adopted session has no updater status to
    // report.
    EXPECT_EQ(app.shell.alerts.size(), 1u);
    EXPECT_EQ(app.run->stops, 1);
    EXPECT_EQ(app.shell.events.back(), "terminate");
}

TEST(DockApplicationDelegate, AFailedLookForALeftoverClientFailsTheStartup) {
    App app;
    app.run->adoptError = LauncherError::initializationBusy();
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupFailed(); }));
    // A failed look is not taken for "nothing found". Starting the updater then could put a second
    // client beside one that is still running.
    EXPECT_EQ(app.run->starts, 0);
    ASSERT_EQ(app.shell.alerts.size(), 1u);
    EXPECT_EQ(app.shell.alerts[0], "QelvanStudio 无法启动 | " + LauncherError::initializationBusy().description() +
                                       "\n\n日志：/logs/launch.log");
}

TEST(DockApplicationDelegate, TheFileDialogSwitchAndItsVariable) {
    struct Case {
        std::optional<std::string> variable;
        bool host;
    };
    // The dictionary turns the host on and the variable can turn it off: "0" does, while "1" or no
    // variable leaves it on.
    for (const auto& c : std::vector<Case>{{std::nullopt, true}, {"0", false}, {"1", true}, {"", true}}) {
        Environment environment;
        if (c.variable) environment["QELVANSTUDIO_FILE_DIALOGS"] = *c.variable;
        App app({{"QelvanStudioNativeFileDialogs", true}}, environment);
        app.delegate->beginStartup();
        // Stops at the client start rather than its completion: the host and its ready marker must
        // be there by the time the client runs.
        ASSERT_TRUE(app.until([&] { return app.delegate->wineStarted(); }));
        EXPECT_EQ(app.delegate->fileDialogsRunning(), c.host) << c.variable.value_or("(absent)");
        if (c.host) {
            EXPECT_TRUE(fs::exists(app.run->sessionDirectory / FileDialogExchange::readyMarkerName));
        }
        // The answer is ignored on purpose; this only lets the start finish before the App goes
        // away.
        app.until([&] { return app.delegate->startupComplete(); });
    }
    App off;  // the switch is off in the dictionary
    off.delegate->beginStartup();
    ASSERT_TRUE(off.until([&] { return off.delegate->startupComplete(); }));
    EXPECT_FALSE(off.delegate->fileDialogsRunning());
}

TEST(DockApplicationDelegate, TheRuntimeOfferDeclinedTerminatesWithoutAWindow) {
    App app;
    app.runtime = Status::installationRequired();
    // The second button declines the offer. An empty queue would answer 0 and open the installer
    // instead.
    app.shell.answers = {1};
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return !app.shell.alerts.empty(); }));
    EXPECT_TRUE(app.run->logged("completing native launch: runtime installation required"));
    EXPECT_TRUE(app.run->logged("Intel runtime unavailable; offering Apple's Rosetta installation UI"));
    EXPECT_TRUE(app.shell.alerts[0].starts_with("运行前需要安装 Rosetta | QelvanStudio 需要 Apple 提供的 Rosetta 兼容组件。"))
        << app.shell.alerts[0];
    EXPECT_FALSE(app.shell.windowShown);
    EXPECT_EQ(app.shell.events.back(), "terminate");
    EXPECT_FALSE(app.delegate->wineStarted());
}

TEST(DockApplicationDelegate, TheRuntimeWindowWaitsOffersARetryAndContinuesWhenReady) {
    App app;
    app.runtime = Status::installationRequired();
    // An installer that reports an error does not fail the start-up. The line is logged and the
    // window keeps waiting, since the runtime may still arrive some other way.
    app.installerError = "无法打开";
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.shell.windowShown; }));
    EXPECT_EQ(app.shell.heading, "正在等待 Rosetta 安装…");
    EXPECT_FALSE(app.shell.retryVisible);
    EXPECT_EQ(app.installerOpened, 1);
    EXPECT_TRUE(app.run->logged("Runtime helper launch: 无法打开"));
    ASSERT_EQ(app.probes.size(), 1u);  // the start's probe; the installer's poll found one out

    // An inconclusive answer offers the retry; the 45-second help does too.
    app.probes[0](Status::failure("x"));
    app.main.runPosted();
    EXPECT_TRUE(app.shell.details.starts_with("暂时无法确认运行环境是否就绪"));
    EXPECT_TRUE(app.shell.retryVisible);
    // A retry hides the button and restores the waiting text; the 45 seconds until the help text
    // then pass again before the button returns.
    app.delegate->openRosettaInstaller();
    EXPECT_FALSE(app.shell.retryVisible);
    EXPECT_TRUE(app.shell.details.starts_with("请在 macOS 安装窗口中完成授权和安装。"));
    app.main.advance(45.0);
    EXPECT_TRUE(app.shell.details.starts_with("仍在等待 Rosetta 就绪"));
    EXPECT_TRUE(app.shell.retryVisible);

    // Ready: the texts change, the client start begins and the window stays until a window is up.
    app.probes.back()(Status::ready());
    app.main.runPosted();
    EXPECT_EQ(app.shell.heading, "Rosetta 已就绪，正在启动…");
    EXPECT_EQ(app.shell.details, "运行环境已准备好，正在打开QelvanStudio。请稍候。");
    EXPECT_FALSE(app.shell.retryVisible);
    EXPECT_TRUE(app.run->logged("Rosetta installation detected; continuing startup"));
    EXPECT_TRUE(app.delegate->wineStarted());
    // The monitor has stopped but still exists, because the runtime window stays up as a progress
    // window. It is released together with that window once the client's own is ready.
    EXPECT_FALSE(app.delegate->runtimeMonitor()->isRunning());
    // Once the client start has begun, the installer is not opened again.
    const int opened = app.installerOpened;
    app.delegate->openRosettaInstaller();
    EXPECT_EQ(app.installerOpened, opened);
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    app.run->kids = {DockChild{5, 0, true, true, true}};
    app.main.advance(0.2);
    EXPECT_FALSE(app.shell.windowShown);
    EXPECT_FALSE(app.delegate->runtimeMonitor());

    // Its close button terminates instead of closing.
    EXPECT_FALSE(app.delegate->runtimeWindowShouldClose());
    EXPECT_EQ(app.shell.events.back(), "terminate");
}

TEST(DockApplicationDelegate, ARetryWhileTheInstallerStillRunsStartsNoSecondOne) {
    App app;
    app.runtime = Status::installationRequired();
    app.main.holdBackground = true;
    app.delegate->beginStartup();
    // Each round runs the held work and then its results, and stops as soon as the window is up,
    // leaving the installer's job still queued. The limit of five turns a start that never gets
    // there into a failed assertion instead of an endless loop.
    for (int step = 0; step < 5 && !app.shell.windowShown; ++step) {
        app.main.runBackground();
        app.main.runPosted();
    }
    ASSERT_TRUE(app.shell.windowShown);
    ASSERT_EQ(app.installerOpened, 0) << "the installer's start is held";
    app.main.advance(45.0);
    ASSERT_TRUE(app.shell.retryVisible);
    // The first installer job has not ended, so this retry only resets the window. When the held
    // work runs below, the count is 1, not 2.
    app.delegate->openRosettaInstaller();
    EXPECT_FALSE(app.shell.retryVisible);
    EXPECT_TRUE(app.shell.details.starts_with("请在 macOS 安装窗口中完成授权和安装。"));
    app.main.runBackground();
    app.main.runPosted();
    EXPECT_EQ(app.installerOpened, 1);
    EXPECT_TRUE(app.run->logged("Runtime helper still running; not started again"));

    // Once it has ended, a retry starts it again.
    app.delegate->openRosettaInstaller();
    // The count goes up in the background work itself, so no posted work has to run before it is
    // checked.
    app.main.runBackground();
    EXPECT_EQ(app.installerOpened, 2);
}

TEST(DockApplicationDelegate, AnUnsupportedSystemWhileWaitingFailsTheStartup) {
    App app;
    app.runtime = Status::installationRequired();
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return !app.probes.empty(); }));
    // Unlike an unclear answer, this one is final: waiting longer cannot help, so the window
    // closes and the start-up fails.
    app.probes[0](Status::unsupportedSystem());
    app.main.runPosted();
    EXPECT_TRUE(app.delegate->startupFailed());
    EXPECT_FALSE(app.shell.windowShown);
    // The last alert is the failure; the first was the offer to install the runtime.
    EXPECT_TRUE(app.shell.alerts.back().starts_with("QelvanStudio 无法启动 | 当前 macOS 已不再支持此版本所需的 Intel 运行组件。"))
        << app.shell.alerts.back();
}

TEST(DockApplicationDelegate, TheDesktopsEndAsksTheQuitRulesOnceThenEndsWithoutAsking) {
    App app;
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    // The first request goes through the shell's ordinary terminate, so the quit rules still get
    // to ask the clients. Only the second one skips them.
    app.delegate->desktopEnding();
    EXPECT_EQ(app.shell.events.back(), "terminate");
    EXPECT_TRUE(app.run->logged("termination requested by the desktop"));
    app.delegate->desktopEnding();
    EXPECT_EQ(app.shell.events.back(), "terminate without asking");
    EXPECT_TRUE(app.run->logged("termination requested again by the desktop; ending without asking"));
    // The shell's termination then runs the clean-up, the idle prefix's stop included, once.
    app.delegate->willTerminate();
    // A second call must change nothing: the clean-up runs once, so the stop count below stays at
    // 1.
    app.delegate->willTerminate();
    EXPECT_TRUE(app.run->cleaned);
    EXPECT_EQ(app.run->stops, 1);
}

TEST(DockApplicationDelegate, AQuitTheRulesAllowedLeavesThePrefixToTheSessionsEnd) {
    App app;
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    app.delegate->willTerminate();
    EXPECT_TRUE(app.run->cleaned);
    // An ordinary termination cleans up the session but leaves the prefix alone. The stop is added
    // only when the end was forced, as by a second desktop request or a lost display.
    EXPECT_EQ(app.run->stops, 0);
}

TEST(DockApplicationDelegate, ALostDisplayCleansUpAtOnceWithoutAQuestion) {
    App app;
    app.delegate->beginStartup();
    ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
    // A windowed client would make an ordinary quit ask it to close and then wait. With the
    // display gone, the launcher must neither wait nor show an alert.
    app.run->kids = {DockChild{8, 5, true, true, true}};
    app.delegate->displayLost();
    EXPECT_TRUE(app.run->logged("the display is gone; cleaning up without asking"));
    // No willTerminate() call comes before this: displayLost() does the clean-up itself, since the
    // application may have no later chance.
    EXPECT_TRUE(app.run->cleaned);
    EXPECT_EQ(app.run->stops, 1);
    EXPECT_TRUE(app.shell.alerts.empty());
    EXPECT_FALSE(app.delegate->refreshing());
}

TEST(DockApplicationDelegate, EveryEndStopsTakingReopenBeforeItsSlowCleanUp) {
    struct Case {
        const char* end;
        std::function<void(App&)> run;
    };
    const Case cases[] = {
        {"the session's end",
         [](App& app) {
             app.startedAndUpdaterExited();
             // No client was seen, so the end comes after the three-second grace; 3.2 s is just
             // past it.
             app.main.advance(3.2);
             ASSERT_FALSE(app.delegate->refreshing());
         }},
        {"a quit", [](App& app) { app.delegate->willTerminate(); }},
        {"the desktop's end, twice",
         [](App& app) {
             app.delegate->desktopEnding();
             app.delegate->desktopEnding();
             // The recording shell does not act on "terminate without asking", so the test makes
             // the call that a real shell would make as it ends.
             app.delegate->willTerminate();
         }},
        {"a lost display", [](App& app) { app.delegate->displayLost(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        App app;
        app.delegate->beginStartup();
        ASSERT_TRUE(app.until([&] { return app.delegate->startupComplete(); }));
        c.run(app);
        ASSERT_FALSE(app.reopenClosings.empty()) << "still taking reopen requests";
        // The first closing is the one that matters. If it came after the prefix stop, a launcher
        // started meanwhile would hand its reopen to this one, which is ending, and no window
        // would appear.
        EXPECT_EQ(app.reopenClosings.front(), "prefix stops 0, not cleaned");
    }
}

}  // namespace
}  // namespace qelvan
