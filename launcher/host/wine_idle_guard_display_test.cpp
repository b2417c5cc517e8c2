// The idle guard on a real desktop: a Wine program the guard would take for an idle helper by
// its name is no helper while it has a window, minimised or not.
#include "host/wine_idle_guard.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/desktop_session.h"
#include "dockbridge/bridged_process.h"
#include "dockbridge/x11_probe.h"
#include "platform/running_applications.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(WineIdleGuardOnADesktop, AMinimisedWindowOfAHelperProgramKeepsThePrefixBusy) {
    testing::TempDir temp;
    const fs::path prefix = temp / "WinePrefix";
    // Works on a copy, since running Wine writes to its prefix.
    testing::copyPrefix(testing::templatePrefix(), prefix);
    testing::DesktopSession desktop(testing::testHome());
    // Its destructor also runs when an ASSERT leaves the test early. It is declared after `temp`,
    // so the server is stopped before the directory is removed.
    struct ServerStop {
        fs::path prefix;
        ~ServerStop() { testing::stopWineServer(prefix); }
    } stop{prefix};

    // Wine's explorer, named like the desktop helper, with a folder window of its own.
    ChildProcessOptions options;
    // setarch replaces itself with the program it starts, so the child's pid stays the one the
    // window reports.
    options.executable = "/usr/bin/setarch";
    options.arguments = {"x86_64", (testing::testEngine() / "lib/wine/wine64").string(),
                         "C:\\windows\\system32\\explorer.exe", "C:\\"};
    options.environment = testing::wineEnvironment(prefix);
    options.environment["DISPLAY"] = desktop.name();
    options.nullOutput = true;
    testing::TestChild explorer(options);
    std::optional<testing::DesktopSession::Window> window;
    // Waits up to 400 times 100 ms, about 40 seconds, because a fresh copy of the prefix can take
    // long to show its first window.
    for (int i = 0; i < 400 && !window; ++i) {
        for (const auto& candidate : desktop.managedWindows())
            if (candidate.pid == explorer.pid()) window = candidate;
        if (!window) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(window) << "explorer showed no window";
    ASSERT_EQ(desktop.xdotool({"windowminimize", std::to_string(window->id)}), 0);
    testing::X11Probe probe(desktop.name());
    // The window manager minimises asynchronously, so the scan must wait until the window is both
    // iconic and no longer viewable.
    ASSERT_TRUE(testing::eventually([&] { return probe.isIconic(window->id) && !probe.isViewable(window->id); }));

    auto files = makeFileSystem();
    auto table = makeProcessTable();
    auto applications = makeRunningApplications(desktop.name());
    std::vector<std::string> notes;
    bool idle = true;
    try {
        WineIdleGuard::requireIdle(*files, *table, *applications, prefix, 60,
                                   [&](const std::string& line) { notes.push_back(line); });
    } catch (const Error&) {
        idle = false;
    }
    EXPECT_FALSE(idle);
    // Exactly one line is expected: the prefix's real background helpers pass in silence, and
    // GUI=true shows that the minimised window was still found.
    EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=" + std::to_string(explorer.pid()) +
                                              " command=explorer.exe GUI=true"});
    // Ends the child before the destructors stop the Wine server and delete the prefix.
    explorer.terminate();
    explorer.exitsWithin(10s);
}

}  // namespace
}  // namespace qelvan
