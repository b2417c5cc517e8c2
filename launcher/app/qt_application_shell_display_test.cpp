// The Qt shell on a real X server with openbox: alerts answered by clicking their buttons, the
// runtime window shown by the delegate's own rules, the tray icon's menu.

#include "app/qt_application_shell.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <deque>

#include "app/qt_main_thread.h"
#include "app_support/qt_display.h"
#include "session/dock_application_delegate.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
using Status = RosettaSupport::Status;
namespace fs = std::filesystem;

// The directory is made on demand, and asking again is harmless because create_directories accepts
// one that already exists. Callers append a file name straight to the result.
fs::path screenshotDirectory() {
    fs::path directory = testing::binaryDir() / "test-screenshots";
    fs::create_directories(directory);
    return directory;
}

// The message box on the screen, if one is shown.
QMessageBox* shownMessageBox() {
    // Hidden boxes are passed over, so a box that has been answered but not yet destroyed does not
    // count as shown. Null means no alert is up at this moment, which pollers take as "try again
    // on the next tick".
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) return box;
    return nullptr;
}

// Answers the next alert, once it is on the screen, by clicking the button titled `title`;
// `inspect` sees the box first. Runs from the alert's own loop.
void answerNextAlert(const QString& title, std::function<void(QMessageBox&)> inspect = {}) {
    // This has to be called before the code that raises the alert: alert() does not return until
    // the box is answered, and the timer's ticks are delivered by the event loop running inside
    // it. The timer has no parent and deletes itself once it has found a box.
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, title, inspect] {
        QMessageBox* box = shownMessageBox();
        if (box == nullptr) return;
        // Stopped before `inspect` runs, because an inspector may process events itself (the
        // screenshot case waits 300 ms). A further tick in that time would find the same box and
        // answer it a second time.
        poll->stop();
        poll->deleteLater();
        if (inspect) inspect(*box);
        // The title must match exactly. The loop ends at the first match, since the click closes
        // the box and may let the waiting alert() go on.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == title) {
                button->click();
                return;
            }
        // A missing button is reported as a failure, and the box is still rejected: otherwise
        // alert() would keep waiting and the test would hang instead of failing.
        ADD_FAILURE() << "no button " << title.toStdString();
        box->reject();
    });
    poll->start(20);
}

// The launcher as the delegate sees it: a log kept in memory, no session.
struct MemoryRun : ClientRun {
    // Not owned. It points at the `log` of the ShellWithDelegate that made this run, so lines from
    // several launchers end up in one list the test can search.
    std::vector<std::string>* lines;
    LaunchConfiguration configured;
    explicit MemoryRun(std::vector<std::string>* lines) : lines(lines) {
        // Made-up paths are enough here: the configuration is computed from a bundle directory and
        // a data directory, and no client is started from it.
        Bundle bundle;
        bundle.directory = "/Apps/QelvanStudio.app";
        bundle.resources = bundle.directory / "Contents/Resources";
        configured = LaunchConfiguration::make(bundle, {}, "/home/u/.local/share");
    }
    const LaunchConfiguration& configuration() const override { return configured; }
    void log(const std::string& line) override { lines->push_back(line); }
    fs::path logPath() const override { return "/tmp/launch.log"; }
    fs::path enableDockIntegration() override { return {}; }
    bool hasSession() const override { return false; }
    std::vector<DockChild> children() override { return {}; }
    void restoreWindows(const DockChild&) override {}
    void cleanupSession() override {}
    // These tests stop at the runtime window or at a refused quit. Should one get as far as
    // starting the client, the exception reports it instead of a process being launched.
    std::unique_ptr<WatchedProcess> startClient(WatchedProcess::TerminationHandler) override {
        throw Error("test", 1, "not in this test");
    }
    bool stopIdlePrefixAfterClientExit() override { return true; }
};

// The desktop's focus, for the shells of these tests.
WindowFocus& focus() {
    // Made on the first call and then shared, so the display name is asked for when a test runs
    // and not during static initialisation. The returned reference stays valid for every shell the
    // tests create.
    static const std::unique_ptr<WindowFocus> focus = makeWindowFocus(testing::qtDisplayName());
    return *focus;
}

// A real shell and delegate; the runtime check says the runtime must be installed, the probe
// never finds it, and the installer only counts its starts.
struct ShellWithDelegate {
    // Declared first and so destroyed last: the launchers made through `makeLauncher` write into
    // it by pointer.
    std::vector<std::string> log;
    // Counted inside the install callback and read by the test. Being atomic, it may be
    // incremented from another thread while the test polls it.
    std::atomic<int> installerStarts = 0;
    std::unique_ptr<RunningApplications> applications = makeRunningApplications(testing::qtDisplayName());
    std::unique_ptr<ApplicationWindows> windows = makeApplicationWindows(testing::qtDisplayName());
    QtMainThread mainThread;
    std::unique_ptr<QtApplicationShell> shell;
    std::shared_ptr<DockApplicationDelegate> delegate;

    // The order matters. The shell comes first because the services carry a raw pointer to it, the
    // delegate is made from the services, and the shell learns of its delegate last, when both
    // exist.
    ShellWithDelegate() {
        QtApplicationShell::Options options;
        options.icon = testing::sourceDir() / "packaging/AppIcon.png";
        shell = std::make_unique<QtApplicationShell>(std::move(options), focus());
        DockApplicationDelegate::Services services;
        // This pointer and those to the main thread, applications and windows refer to members of
        // this struct, which therefore has to outlive the delegate's use of them.
        services.shell = shell.get();
        services.mainThread = &mainThread;
        services.applications = applications.get();
        services.windows = windows.get();
        services.files = &testing::hostFiles();
        services.wallClock = [] { return std::chrono::system_clock::now(); };
        // Seconds on the steady clock, separate from `wallClock`, so intervals measured with it
        // are not disturbed when the system time is set.
        services.now = [] {
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
        services.makeLauncher = [this]() -> std::unique_ptr<ClientRun> { return std::make_unique<MemoryRun>(&log); };
        services.runtimeCheck = [] { return Status::installationRequired(); };
        // The answer is given before the probe call returns, so the delegate must cope with a
        // completion that runs inside its own request.
        services.runtimeProbe = [](RosettaInstallationMonitor::Completion done) { done(Status::installationRequired()); };
        // A returned string is the installer's error message. The delegate logs it behind a
        // prefix, and the start-up test looks for that line to know that the failure was passed
        // on.
        services.installRuntime = [this](const std::atomic<bool>&) -> std::optional<std::string> {
            ++installerStarts;
            return std::string("安装命令没有运行");
        };
        services.updateFramework = [](MacUpdater&, const MacUpdater::Configuration&) {
            return std::make_unique<NoUpdateFramework>();
        };
        delegate = DockApplicationDelegate::make(std::move(services));
        shell->setDelegate(delegate);
    }
    // The delegate's reference is dropped before the shell, because its services still point at
    // the shell.
    ~ShellWithDelegate() {
        delegate.reset();
        shell.reset();
    }
};

// Each row raises one alert with the same texts and clicks one button by title. The expected
// result is that button's position in the list passed in: clicking "二" in {"一", "二", "三"} gives 1.
TEST(QtApplicationShell, AnAlertKeepsItsButtonsInOrderAndAnswersTheIndexClicked) {
    QtApplicationShell shell({}, focus());
    struct Case {
        ApplicationShell::AlertStyle style;
        QMessageBox::Icon icon;
        std::vector<std::string> buttons;
        QString click;
        int index;
    };
    const std::vector<Case> cases = {
        {ApplicationShell::AlertStyle::warning, QMessageBox::Warning, {"安装并继续", "退出"}, "退出", 1},
        {ApplicationShell::AlertStyle::critical, QMessageBox::Critical, {"好"}, "好", 0},
        {ApplicationShell::AlertStyle::informational, QMessageBox::Information, {"一", "二", "三"}, "二", 1},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.click.toStdString());
        // Proves that the checks in the inspector really ran. Without it, an alert that returned
        // the right index without showing a box would pass.
        bool inspected = false;
        answerNextAlert(row.click, [&](QMessageBox& box) {
            inspected = true;
            EXPECT_EQ(box.icon(), row.icon);
            EXPECT_EQ(box.text(), QStringLiteral("运行前需要安装 Rosetta"));
            EXPECT_EQ(box.informativeText(), QStringLiteral("请保持联网。"));
            // A failing ASSERT leaves just this lambda, not the test. answerNextAlert then goes on
            // to click the button, so the alert still ends.
            ASSERT_EQ(box.buttons().size(), static_cast<qsizetype>(row.buttons.size()));
            // Laid out left to right in the given order, the first the default.
            int left = -1;
            // Buttons are looked up by title because the order of QMessageBox::buttons() need not
            // be the order on the screen. Their x positions, mapped into the box, must strictly
            // increase; `left` starts at -1 so that a first button at x = 0 would pass.
            for (const auto& title : row.buttons) {
                QAbstractButton* button = nullptr;
                for (QAbstractButton* candidate : box.buttons())
                    if (candidate->text() == QString::fromStdString(title)) button = candidate;
                ASSERT_NE(button, nullptr) << title;
                EXPECT_GT(button->mapTo(&box, QPoint(0, 0)).x(), left) << title;
                left = button->mapTo(&box, QPoint(0, 0)).x();
            }
            EXPECT_EQ(box.defaultButton()->text(), QString::fromStdString(row.buttons.front()));
            // One row has two buttons, so the picture is written once per run.
            if (row.buttons.size() == 2) {
                // Mapped and painted first.
                testing::processEventsFor(300ms);
                testing::saveScreenshot(screenshotDirectory() / "app-shell-alert.png");
            }
        });
        // Blocks until the answer armed above has clicked. By the time it returns, the inspector's
        // references to the locals of this loop are no longer used.
        EXPECT_EQ(shell.alert(row.style, "运行前需要安装 Rosetta", "请保持联网。", row.buttons), row.index);
        EXPECT_TRUE(inspected);
    }
}

// Escape must count as the last button, here "退出" at index 1, so that dismissing an alert is never
// taken for agreeing to install.
TEST(QtApplicationShell, EscapeAnswersWithTheLastButton) {
    QtApplicationShell shell({}, focus());
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll] {
        if (QMessageBox* box = shownMessageBox()) {
            poll->deleteLater();
            poll->stop();
            // The key press is sent to the box directly and not typed through the X server, so the
            // test does not depend on which window has the keyboard focus.
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(box, &escape);
        }
    });
    poll->start(20);
    EXPECT_EQ(shell.alert(ApplicationShell::AlertStyle::warning, "运行前需要安装 Rosetta", "", {"安装并继续", "退出"}), 1);
}

// Follows the whole path: the offer is accepted, the window appears, the installer starts and
// fails, retry starts it again, and closing the window ends the application.
TEST(QtApplicationShell, TheOfferAcceptedShowsTheRuntimeWindowAndClosingItTerminates) {
    ShellWithDelegate app;
    // Armed before beginStartup() because the offer may already be raised, and waiting for its
    // answer, inside that call.
    answerNextAlert(QStringLiteral("安装并继续"));
    app.delegate->beginStartup();
    ASSERT_TRUE(testing::processEventsUntil([&] { return app.shell->runtimeWindowShown(); }));
    EXPECT_TRUE(app.shell->launchCompleted()) << "the offer is shown by a launched application";
    RuntimeWindow* window = app.shell->runtimeWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("准备运行环境"));
    EXPECT_EQ(window->size(), QSize(480, 230));
    // Equal minimum and maximum sizes are how a Qt window is fixed in size.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "not resizable";
    EXPECT_EQ(window->heading()->text(), QStringLiteral("正在等待 Rosetta 安装…"));
    EXPECT_TRUE(window->heading()->font().bold());
    EXPECT_EQ(window->heading()->font().pointSize(), 17);
    EXPECT_TRUE(window->details()->wordWrap());
    EXPECT_TRUE(window->details()->text().startsWith(QStringLiteral("请在 macOS 安装窗口中完成授权和安装。")));
    EXPECT_EQ(window->retry()->text(), QStringLiteral("重新打开安装窗口"));
    EXPECT_FALSE(window->retry()->isVisible());
    EXPECT_EQ(window->quit()->text(), QStringLiteral("退出客户端"));
    EXPECT_TRUE(window->quit()->isVisible());
    EXPECT_NE(window->findChild<QProgressBar*>(), nullptr);
    // The whole window on the screen, with a little room left at its edges.
    QRect frame = window->frameGeometry();
    QRect screen = window->screen()->geometry();
    // Horizontal centring with 40 pixels of tolerance, since the window manager has a say in the
    // final position and the frame adds its own borders.
    EXPECT_LE(std::abs(frame.center().x() - screen.center().x()), 40);
    // The installer was started, and its failure reached the launch log.
    ASSERT_TRUE(testing::processEventsUntil([&] {
        // The prefix comes from the delegate, the rest from the fake installer. Waiting for this
        // line also guarantees that the first installation attempt is over before the starts are
        // counted.
        return std::find(app.log.begin(), app.log.end(), "Runtime helper launch: 安装命令没有运行") != app.log.end();
    }));
    EXPECT_EQ(app.installerStarts.load(), 1);
    testing::processEventsFor(300ms);
    testing::saveScreenshot(screenshotDirectory() / "app-shell-runtime-window.png");

    // The retry button, shown later by the delegate, starts the installer again and hides itself.
    app.shell->setRuntimeRetryVisible(true);
    EXPECT_TRUE(window->retry()->isVisible());
    // click() runs the handlers before it returns, so the button must be hidden at once. The
    // second start is waited for, as it may happen later.
    window->retry()->click();
    EXPECT_FALSE(window->retry()->isVisible());
    EXPECT_TRUE(testing::processEventsUntil([&] { return app.installerStarts == 2; }));

    // The close button asks the delegate, which terminates (start-up allows it) and closes the
    // window itself.
    EXPECT_FALSE(app.shell->terminated());
    // The refusal tested further down does not apply here: start-up has reached the stage where
    // the delegate permits quitting, so no alert needs to be armed.
    window->close();
    EXPECT_TRUE(app.shell->terminated());
    EXPECT_FALSE(app.shell->runtimeWindowShown());
    EXPECT_EQ(app.delegate->runtimeMonitor(), nullptr) << "the monitor stopped with the window";
}

TEST(QtApplicationShell, ClosingTheRuntimeWindowDuringTheClientStartIsRefusedWithTheDelegatesAlert) {
    // Before start-up the delegate allows no termination: the close asks, an alert explains,
    // and the window stays.
    ShellWithDelegate app;
    // The window is shown through the shell directly, without beginStartup(), which keeps the
    // delegate in the state where it refuses to quit.
    app.shell->showRuntimeWindow("正在等待 Rosetta 安装…", "说明");
    ASSERT_TRUE(testing::processEventsUntil([&] { return app.shell->runtimeWindow()->isVisible(); }));
    QString refusal;
    // close() raises the refusal and returns after it is answered, so the answer is armed first
    // and `refusal` can be read on the next line.
    answerNextAlert(QStringLiteral("好"), [&](QMessageBox& box) { refusal = box.text(); });
    app.shell->runtimeWindow()->close();
    EXPECT_EQ(refusal, QStringLiteral("客户端正在初始化或更新"));
    EXPECT_FALSE(app.shell->terminated());
    EXPECT_TRUE(app.shell->runtimeWindowShown());
}

// The expected sequence is: the first terminate() raises a refusal (1), a second terminate()
// arrives while it is up, the first box is answered, and the rules raise another refusal (2). A
// dropped request would leave the count at 1.
TEST(QtApplicationShell, AQuitAskedWhileTheQuitQuestionIsUpIsAskedAgainAfterIt) {
    // A tray quit, a session's end or a signal while the refusal is on the screen: the rules
    // are asked once more when it goes, not dropped.
    ShellWithDelegate app;
    int refusals = 0;
    answerNextAlert(QStringLiteral("好"), [&](QMessageBox&) {
        ++refusals;
        // The second answer is armed while the first box is still visible. The first box is
        // clicked as soon as this handler returns, so the new timer is meant for the box that
        // follows.
        answerNextAlert(QStringLiteral("好"), [&](QMessageBox&) { ++refusals; });
        app.shell->terminate();
    });
    app.shell->terminate();
    EXPECT_EQ(refusals, 2);
    EXPECT_FALSE(app.shell->terminated());
}

// One desktopEnding() asks, as a quit does. A second one while that question is up settles the
// matter: the application terminates although the question is answered with its plain "好".
TEST(QtApplicationShell, ASecondDesktopEndWhileTheQuitQuestionIsUpEndsWithoutAsking) {
    ShellWithDelegate app;
    answerNextAlert(QStringLiteral("好"), [&](QMessageBox&) { app.delegate->desktopEnding(); });
    app.delegate->desktopEnding();
    EXPECT_TRUE(app.shell->terminated());
}

// The desktop's focus, with the activations asked of it recorded.
struct RecordingFocus : WindowFocus {
    std::vector<WindowId> activated;
    std::optional<WindowId> activeWindow() const override { return focus().activeWindow(); }
    void activate(WindowId window) const override {
        // activate() is const in the interface, yet the record has to grow. The cast is valid
        // because the test declares its RecordingFocus object non-const.
        const_cast<RecordingFocus*>(this)->activated.push_back(window);
        focus().activate(window);
    }
};

// A request to come forward with no window to raise must be kept for the next alert and then used
// up. The first alert shows the contrast: without a request, nothing is activated.
TEST(QtApplicationShell, BroughtToTheFrontWithNoWindowItActivatesTheNextAlert) {
    RecordingFocus recording;
    QtApplicationShell shell({}, recording);
    WindowFocus::WindowId first = 0;
    answerNextAlert(QStringLiteral("好"), [&](QMessageBox& box) { first = box.winId(); });
    // An empty button list still gives an alert that can be answered: it shows one "好", which is
    // the button clicked here.
    shell.alert(ApplicationShell::AlertStyle::informational, "一", "", {});
    EXPECT_TRUE(recording.activated.empty()) << "nothing asked for it";

    shell.activateSelf();
    WindowFocus::WindowId second = 0;
    answerNextAlert(QStringLiteral("好"), [&](QMessageBox& box) {
        second = box.winId();
        // The activation may follow the box's appearance, so the box is held open until it is
        // recorded. Clicking straight away could close the box before the shell activates it.
        testing::processEventsUntil([&] { return !recording.activated.empty(); });
    });
    shell.alert(ApplicationShell::AlertStyle::informational, "二", "", {});
    ASSERT_NE(first, 0u);
    // Comparing the whole list checks two things at once: the second alert was the window
    // activated, and it was activated exactly once.
    EXPECT_EQ(recording.activated, std::vector<WindowFocus::WindowId>{second});
}

testing::TestChild startTray() {
    ChildProcessOptions options;
    options.executable = "/usr/bin/trayer";
    options.arguments = {"--edge", "top", "--align", "right", "--width", "10", "--height", "32",
                         "--SetDockType", "true", "--expand", "true"};
    // The child gets an isolated environment, so the display has to be named explicitly. It must
    // be the server Qt uses, or the icon and the tray would never meet.
    options.environment = testing::isolatedEnvironment(testing::testHome());
    options.environment["DISPLAY"] = testing::qtDisplayName();
    options.nullOutput = true;
    return testing::TestChild(options);
}

TEST(QtApplicationShell, ATrayThatComesAfterTheLauncherShowsTheIcon) {
    // A precondition: with a tray already running, the test could not show that the icon waits for
    // one.
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "nothing here runs a tray yet";
    QtApplicationShell shell({}, focus());
    shell.buildMenu("QelvanStudio", false);
    ASSERT_NE(shell.menu(), nullptr);
    QStringList texts;
    // Separators have no useful text and are written as "-", so one list comparison covers both
    // the order and the grouping of the menu.
    for (QAction* action : shell.menu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    // Passing false to buildMenu leaves out the update entry; the next test passes true and finds
    // it in second place.
    EXPECT_EQ(texts, QStringList({"显示 QelvanStudio", "-", "退出 QelvanStudio"}));
    ASSERT_NE(shell.trayIcon(), nullptr);
    EXPECT_TRUE(shell.trayIcon()->geometry().isEmpty()) << "nowhere to be shown yet";

    testing::TestChild trayer = startTray();
    // Embedded in the tray once it appears: the icon then has a place on the screen.
    EXPECT_TRUE(testing::processEventsUntil([&] { return !shell.trayIcon()->geometry().isEmpty(); }))
        << "the icon never reached the tray";
}

TEST(QtApplicationShell, TheTrayIconCarriesTheApplicationMenu) {
    testing::TestChild trayer = startTray();
    // Unlike the test above, the tray must be ready before the shell builds its menu, because the
    // icon's visibility is checked immediately afterwards.
    ASSERT_TRUE(testing::processEventsUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }))
        << "trayer did not offer a tray";

    ShellWithDelegate app;
    app.shell->buildMenu("测试客户端", true);
    ASSERT_NE(app.shell->trayIcon(), nullptr);
    EXPECT_TRUE(app.shell->trayIcon()->isVisible());
    EXPECT_FALSE(app.shell->trayIcon()->icon().isNull()) << "the bundle's icon";
    QStringList texts;
    for (QAction* action : app.shell->menu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, QStringList({"显示 测试客户端", "检查 Mac 版本更新…", "-", "退出 测试客户端"}));
    EXPECT_EQ(app.shell->trayIcon()->contextMenu(), app.shell->menu());

    // popup() returns at once, where exec() would wait for a choice. The test can then wait for
    // the menu, photograph it and hide it again.
    app.shell->menu()->popup(QPoint(200, 60));
    ASSERT_TRUE(testing::processEventsUntil([&] { return app.shell->menu()->isVisible(); }));
    testing::processEventsFor(300ms);
    testing::saveScreenshot(screenshotDirectory() / "app-shell-tray-menu.png");
    app.shell->menu()->hide();

    // "退出" asks the delegate's quit rules: with no client started yet they refuse and say why.
    QString refusal;
    answerNextAlert(QStringLiteral("好"), [&](QMessageBox& box) { refusal = box.text(); });
    // The quit entry is the last action. trigger() runs the delegate's rules and their alert
    // before it returns, so the answer had to be armed first.
    app.shell->menu()->actions().back()->trigger();
    EXPECT_EQ(refusal, QStringLiteral("客户端正在初始化或更新"));
    EXPECT_FALSE(app.shell->terminated());
}

}  // namespace
}  // namespace qelvan
