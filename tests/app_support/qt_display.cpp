/*
 * Gives the Qt tests a desktop session and one QApplication for the whole test program, plus
 * helpers to run events, take screenshots and send input. A global gtest environment starts the
 * session, points the process environment at it and only then creates the application. The helpers
 * rely on that state, so they work only between SetUp() and TearDown().
 */
#include "app_support/qt_display.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"
#include "support/desktop_session.h"

namespace qelvan::testing {

namespace {

class QtDisplayEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        // The session comes first because its name becomes DISPLAY below.
        desktop_ = std::make_unique<DesktopSession>(testHome());
        displayName_ = desktop_->name();

        // Read when the QApplication is made and by the dialogs it shows: nothing of the
        // user's own configuration, fonts or session reaches the tests, and Qt's dialog keeps
        // its remembered state in the test's home.
        const std::filesystem::path home = testHome();
        std::filesystem::create_directories(home / "runtime");
        // The runtime directory must be accessible to its owner alone (mode 0700), as Qt checks.
        std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
        for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
                 {"HOME", home.string()},
                 {"XDG_CONFIG_HOME", (home / "config").string()},
                 {"XDG_CACHE_HOME", (home / "cache").string()},
                 {"XDG_DATA_HOME", (home / "data").string()},
                 {"XDG_RUNTIME_DIR", (home / "runtime").string()},
                 {"FONTCONFIG_FILE", testFontconfigFile().string()},
                 {"DISPLAY", desktop_->name()},
                 {"QT_QPA_PLATFORM", "xcb"}})
            ::setenv(name, value.c_str(), 1);
        // Left set, these could bring in the user's session bus, theme, style or scaling and
        // change what the tests see.
        for (const char* name : {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "QT_QPA_PLATFORMTHEME",
                                 "QT_STYLE_OVERRIDE", "QT_SCALE_FACTOR"})
            ::unsetenv(name);
        application_ = std::make_unique<QApplication>(argc_, argv_);
    }

    void TearDown() override {
        // The application is a client of the desktop's display, so it must go before the display
        // does.
        application_.reset();
        desktop_.reset();
    }

    static std::string displayName() { return displayName_; }

private:
    // QApplication keeps references to these for its whole life.
    int argc_ = 3;
    char arg0_[32] = "qelvan_app_display_tests";
    char arg1_[16] = "-platform";
    char arg2_[8] = "xcb";
    // argc_ counts three arguments; the fourth entry is the null that ends an argv array.
    char* argv_[4] = {arg0_, arg1_, arg2_, nullptr};

    std::unique_ptr<DesktopSession> desktop_;
    std::unique_ptr<QApplication> application_;
    // Static so that qtDisplayName() can read it without the instance; empty until SetUp() has
    // run.
    static inline std::string displayName_;
};

// gtest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new QtDisplayEnvironment);

}  // namespace

std::string qtDisplayName() { return QtDisplayEnvironment::displayName(); }

// Tests the condition first, so one that already holds returns true without running any events.
// With a limit of 25 ms, slices start at about 0, 10 and 20 ms, and the deadline is noticed at
// about 30 ms.
bool processEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // One last look, in case the condition has come true since the loop tested it.
        if (std::chrono::steady_clock::now() >= deadline) return done();
        processEventsFor(std::chrono::milliseconds(10));
    }
    return true;
}

void processEventsFor(std::chrono::milliseconds duration) {
    // A loop of its own, as the application's would be: deferred deletions run in it.
    QEventLoop loop;
    // The timer fires only inside exec(), which it then ends.
    QTimer::singleShot(duration, &loop, &QEventLoop::quit);
    loop.exec();
}

void saveScreenshot(const std::filesystem::path& file) {
    QScreen* screen = QGuiApplication::primaryScreen();
    // Window 0 stands for the whole screen, not one widget.
    if (screen == nullptr || !screen->grabWindow(0).save(QString::fromStdString(file.string()), "PNG"))
        throw std::runtime_error("cannot save a screenshot to " + file.string());
}

int xdotool(const std::vector<std::string>& arguments) {
    ChildProcessOptions options;
    options.executable = "/usr/bin/xdotool";
    options.arguments = arguments;
    options.environment = isolatedEnvironment(testHome());
    // Set explicitly so that the input reaches the tests' desktop.
    options.environment["DISPLAY"] = qtDisplayName();
    options.nullOutput = true;
    TestChild child(options);
    return child.waitUntilExit(std::chrono::seconds(10));
}

}  // namespace qelvan::testing
