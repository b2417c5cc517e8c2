// The bridge preloaded into a window program named like the engine's loader, on a private X
// server with a real window manager: what a taskbar sees, what the launcher reads.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dockbridge/bridged_process.h"
#include "dockbridge/weston_desktop.h"
#include "dockbridge/x11_probe.h"
#include "platform/application_windows.h"
#include "platform/process_start_time.h"
#include "platform/running_applications.h"
#include "support/test_support.h"
#include "support/desktop_session.h"

namespace qelvan::testing {
namespace {

// EWMH states, by name. A window counts as off the taskbar with both set, and as given back with
// neither.
constexpr const char* kSkipTaskbar = "_NET_WM_STATE_SKIP_TASKBAR";
constexpr const char* kSkipPager = "_NET_WM_STATE_SKIP_PAGER";

// Each test gets its own desktop, session directory and launcher process, since gtest builds the
// fixture anew. The bridged process is watched from three sides: the X server through probe_, the
// files of the session, and its threads and sockets in /proc. Changes are polled for with
// eventually; where a running bridge should leave something as it is, waitForTicks first gives it
// the chance to act.
class DockBridgeDisplayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(probe_.connected());

        fs::create_directory(session());
        // A process of its own plays the launcher, because a test may have to kill it; its pid has
        // to stay alive for as long as the session should.
        ChildProcessOptions sleeper;
        sleeper.executable = "/bin/sleep";
        sleeper.arguments = {"120"};
        launcher_ = std::make_unique<TestChild>(sleeper);
    }

    fs::path session() const { return temp_ / "session"; }

    // Settings that make the bridge start: an existing session directory, a living parent and a
    // display, with the executable name and track left at their defaults. Tests change single
    // fields from here.
    BridgedProcessOptions liveSession() const {
        BridgedProcessOptions options;
        options.session = session().string();
        options.parent = std::to_string(launcher_->pid());
        options.display = desktop_.name();
        return options;
    }

    xcb_window_t managedWindow(const BridgedProcess& process) {
        xcb_window_t window = 0;
        eventually([&] { return (window = probe_.managedWindowOf(process.pid())) != 0; });
        return window;
    }

    bool offTheTaskbar(xcb_window_t window) {
        return probe_.hasNetWmState(window, kSkipTaskbar) && probe_.hasNetWmState(window, kSkipPager);
    }

    fs::path stateFile(const BridgedProcess& process) const {
        return session() / (std::to_string(process.pid()) + ".json");
    }

    // A missing file gives a null value and text that is not JSON a discarded one, in both cases
    // without an exception. Neither is an object, so is_object() has to come before a field is
    // read.
    nlohmann::json stateOf(const BridgedProcess& process) const {
        std::error_code error;
        if (!fs::exists(stateFile(process), error)) return nlohmann::json();
        return nlohmann::json::parse(readText(stateFile(process)), nullptr, false);
    }

    // As the launcher writes a request: a complete file put in place by rename.
    void writeRequest(const BridgedProcess& process, const std::string& token) {
        // The temporary file lies outside the session but in the directory above it, so the rename
        // stays on one file system and replaces an earlier request in one step, and filesInSession
        // never counts a half-made file.
        writeText(temp_ / "request.tmp", token);
        fs::rename(temp_ / "request.tmp", session() / ("activate-" + std::to_string(process.pid()) + ".request"));
    }

    std::size_t filesInSession() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(session()), fs::directory_iterator()));
    }

    // The order matters: probe_ needs the name of the running desktop_, and destruction goes
    // backwards, so the launcher handle and the probe are gone before the desktop is.
    DesktopSession desktop_{testHome()};
    X11Probe probe_{desktop_.name()};
    TempDir temp_;
    std::unique_ptr<TestChild> launcher_;
};

TEST_F(DockBridgeDisplayTest, InertProcessesNeitherConnectNorWrite) {
    // Each row departs from a live session in one point, the executable name, the parent or the
    // session, so that point alone must keep the bridge from starting.
    struct Row {
        const char* what;
        const char* executableName;
        std::optional<std::string> session;
        std::optional<std::string> parent;
    } rows[] = {
        {"the Wine server", "wineserver", session().string(), std::to_string(launcher_->pid())},
        {"a loader named otherwise", "wine64-preloader", session().string(), std::to_string(launcher_->pid())},
        {"no parent", "wine64", session().string(), std::nullopt},
        {"parent 1", "wine64", session().string(), "1"},
        {"parent not a number", "wine64", session().string(), "launcher"},
        {"no session directory", "wine64", (temp_ / "gone").string(), std::to_string(launcher_->pid())},
        {"empty session directory name", "wine64", "", std::to_string(launcher_->pid())},
    };
    for (const auto& row : rows) {
        BridgedProcessOptions options = liveSession();
        options.executableName = row.executableName;
        // The client's own program name, so that no row is inert merely for lack of a role.
        options.arguments = {"C:\\Program Files\\X\\qelvanstudio.exe"};
        options.session = row.session;
        options.parent = row.parent;
        BridgedProcess process(temp_.path(), options);
        // The program's window is on the server: its main code runs, long after the bridge's
        // initialiser would have started the thread and connected.
        EXPECT_EQ(process.threadCount(), 1) << row.what;
        EXPECT_EQ(process.socketCount(), 1) << row.what << ": the program's own connection only";
        EXPECT_EQ(filesInSession(), 0u) << row.what;
        // The preloaded library must not disturb the program: its window is managed and stays on
        // the taskbar as usual.
        xcb_window_t window = managedWindow(process);
        EXPECT_NE(window, 0u) << row.what;
        EXPECT_FALSE(probe_.hasNetWmState(window, kSkipTaskbar)) << row.what;
    }
}

TEST_F(DockBridgeDisplayTest, ClientProcessesReportTheirWindowAndStayOffTheTaskbar) {
    // The role comes from the argument. The first row has a whole Windows path with the name in
    // capitals and is still taken for the main client; the second reports as well, but with
    // mainClient false.
    struct Row {
        const char* argument;
        bool mainClient;
    } rows[] = {
        {"C:\\Program Files\\X\\QELVANSTUDIO.EXE", true},
        {"autoupdate.exe", false},
    };
    for (const auto& row : rows) {
        BridgedProcessOptions options = liveSession();
        options.arguments = {row.argument};
        BridgedProcess process(temp_.path(), options);
        xcb_window_t window = managedWindow(process);
        ASSERT_NE(window, 0u) << row.argument;
        EXPECT_TRUE(eventually([&] { return offTheTaskbar(window); })) << row.argument;
        // openbox gives a new window the focus, which makes it the active one.
        EXPECT_TRUE(eventually([&] { return probe_.activeWindow() == window; })) << row.argument;
        // The fields may arrive in separate writes, as the window and its focus can come at
        // different moments. One condition for all of them waits for the last.
        ASSERT_TRUE(eventually([&] {
            auto state = stateOf(process);
            return state.is_object() && state["gui"] == true && state["window"] == true && state["active"] != 0;
        })) << row.argument << ": " << stateOf(process).dump();

        auto state = stateOf(process);
        auto start = processStartTime(process.pid());
        ASSERT_TRUE(start);
        EXPECT_EQ(state.size(), 7u) << state.dump();
        EXPECT_EQ(state["pid"], process.pid());
        EXPECT_EQ(state["startSec"], start->seconds);
        EXPECT_EQ(state["startUsec"], start->microseconds);
        EXPECT_EQ(state["mainClient"], row.mainClient) << row.argument;
        // Activity is counted in seconds from 978307200 on the Unix clock: Unix time 1797307200
        // would read 819000000. The 30 seconds allow for the time between the focus and this line.
        double sinceReferenceDate = static_cast<double>(std::time(nullptr)) - 978307200.0;
        EXPECT_NEAR(state["active"].get<double>(), sinceReferenceDate, 30.0);
        EXPECT_EQ(process.threadCount(), 2);
        EXPECT_EQ(process.socketCount(), 2) << "the program's connection and the bridge's";

        if (row.mainClient) {
            fs::create_directories(binaryDir() / "screenshots");
            probe_.screenshot(binaryDir() / "screenshots" / "dock_bridge_openbox.png");
        }
    }
}

TEST_F(DockBridgeDisplayTest, HelperWindowsDoNotAskForTheTaskbar) {
    BridgedProcessOptions options = liveSession();
    options.arguments = {"autoupdate.exe"};
    options.helperWindowOnly = true;
    BridgedProcess process(temp_.path(), options);
    ASSERT_TRUE(eventually([&] { return stateOf(process).is_object(); })) << "the updater reports";
    // The window was on the server when the constructor returned, so after four more ticks a false
    // here means the bridge passed it over, not that it had yet to look.
    ASSERT_TRUE(process.waitForTicks(4));
    auto state = stateOf(process);
    EXPECT_EQ(state["gui"], false) << state.dump();
    EXPECT_EQ(state["window"], false) << state.dump();
    EXPECT_EQ(probe_.managedWindowOf(process.pid()), 0u);
}

// Without a window manager the root's viewable children are the candidates, and a helper
// window (override-redirect) is still none.
TEST(DockBridgeWithoutManager, ShownWindowsCountAndHelperWindowsDoNot) {
    XvfbDisplay server;
    TempDir temp;
    fs::create_directory(temp / "session");
    ChildProcessOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"120"};
    TestChild launcher(sleeper);
    for (bool helper : {false, true}) {
        BridgedProcessOptions options;
        options.session = (temp / "session").string();
        options.parent = std::to_string(launcher.pid());
        options.display = server.name();
        options.arguments = {"autoupdate.exe"};
        options.helperWindowOnly = helper;
        BridgedProcess process(temp.path(), options);
        fs::path stateFile = temp / "session" / (std::to_string(process.pid()) + ".json");
        // A fresh read on each call, like stateOf, which belongs to the fixture and is not at hand
        // in a plain TEST.
        auto state = [&] {
            std::error_code error;
            return fs::exists(stateFile, error) ? nlohmann::json::parse(readText(stateFile), nullptr, false)
                                                : nlohmann::json();
        };
        ASSERT_TRUE(eventually([&] { return state().is_object(); }));
        // The turn with a normal window can wait for true. The helper's turn expects false, which
        // also holds before the bridge has looked at all, so it needs an event and some ticks
        // first.
        if (helper) {
            // Another client's window appearing makes the bridge look at the root's children
            // again, helper window included.
            X11Probe probe(server.name());
            probe.showWindow();
            ASSERT_TRUE(process.waitForTicks(4));
            EXPECT_EQ(state()["gui"], false) << state().dump();
        } else {
            EXPECT_TRUE(eventually([&] { return state()["gui"] == true && state()["window"] == true; }))
                << state().dump();
        }
    }
}

// A window the manager manages is the process's window however the user has put it away:
// iconified, or on a workspace that is not shown (openbox marks such a window Iconic in
// WM_STATE, other managers leave it Normal while it is not viewable).
TEST_F(DockBridgeDisplayTest, AnIconifiedOrHiddenWindowIsStillUsable) {
    BridgedProcessOptions options = liveSession();
    options.arguments = {"qelvanstudio.exe"};
    BridgedProcess process(temp_.path(), options);
    xcb_window_t window = managedWindow(process);
    ASSERT_NE(window, 0u);
    auto reported = [&] {
        auto state = stateOf(process);
        return state.is_object() && state["gui"] == true && state["window"] == true;
    };
    ASSERT_TRUE(eventually(reported)) << stateOf(process).dump();

    probe_.iconify(window);
    // Wait for the manager to have done it, or the ticks would be counted while the window is
    // still shown.
    ASSERT_TRUE(eventually([&] { return probe_.isIconic(window) && !probe_.isViewable(window); }));
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_TRUE(reported()) << "iconified: " << stateOf(process).dump();

    // An activation request is the way back from the icon, so that the second half starts from a
    // shown window.
    writeRequest(process, "0B3A6B1C-7D6E-4F00-8A11-3C5D7E9F0101");
    ASSERT_TRUE(eventually([&] { return probe_.isViewable(window) && !probe_.isIconic(window); }));
    // Workspaces count from 0, so 1 is the second, and it has to exist before the window can be
    // sent there. The first stays on show, so the window is no longer viewable.
    probe_.setWorkspaceCount(2);
    probe_.moveToWorkspace(window, 1);
    ASSERT_TRUE(eventually([&] { return !probe_.isViewable(window); })) << "still on the shown workspace";
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_TRUE(reported()) << "on another workspace: " << stateOf(process).dump();
    EXPECT_EQ(probe_.managedWindowOf(process.pid()), window);
}

// weston's Xwayland frames the window and publishes no client list: the window inside the
// frame, carrying WM_STATE, is the process's, exactly as the launcher sees it.
TEST(DockBridgeUnderWeston, TheWindowInsideTheManagersFrameIsTheProcesss) {
    WestonDesktop desktop;
    TempDir temp;
    fs::create_directory(temp / "session");
    ChildProcessOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"120"};
    TestChild launcher(sleeper);
    BridgedProcessOptions options;
    options.session = (temp / "session").string();
    options.parent = std::to_string(launcher.pid());
    options.display = desktop.name();
    options.arguments = {"C:\\Program Files\\X\\qelvanstudio.exe"};
    BridgedProcess process(temp.path(), options);
    const fs::path stateFile = temp / "session" / (std::to_string(process.pid()) + ".json");
    auto state = [&] {
        std::error_code error;
        return fs::exists(stateFile, error) ? nlohmann::json::parse(readText(stateFile), nullptr, false)
                                            : nlohmann::json();
    };
    // A state file that is not there yet gives null; indexing turns it into an object with a null
    // member, which is not equal to true, so the wait just goes on.
    EXPECT_TRUE(eventually([&] { return state()["gui"] == true && state()["window"] == true; })) << state().dump();
    EXPECT_EQ(state()["mainClient"], true);

    X11Probe probe(desktop.name());
    xcb_window_t window = probe.windowWithPid(process.pid());
    ASSERT_NE(window, 0u);
    // managedWindowOf goes by the manager's client list, which is missing here, so the window has
    // to be found by its pid instead.
    EXPECT_EQ(probe.managedWindowOf(process.pid()), 0u) << "no client list to be in";
    // The launcher's own lookup has to name this one window and no other, or bridge and launcher
    // would disagree on what the process shows.
    auto windows = makeApplicationWindows(desktop.name())->windowsOf(process.pid());
    EXPECT_EQ(windows, std::vector<ApplicationWindows::WindowId>{window});
    EXPECT_TRUE(makeRunningApplications(desktop.name())->isApplication(process.pid()));

    // The launcher gone: the bridge ends its thread and connection, the window stays.
    launcher.kill();
    EXPECT_TRUE(eventually([&] { return process.threadCount() == 1 && process.socketCount() == 1; }));
    EXPECT_TRUE(process.isRunning());
}

// A manager that frames windows without a client list, played by the test the way a manager
// works (it owns WM_S0, reparents, sets WM_STATE), so that each of its steps can be taken
// apart: the window counts once WM_STATE marks it, stays usable while Normal but not shown (a
// hidden workspace), and leaves the view when withdrawn.
TEST(DockBridgeUnderAFramingManager, WindowStateInsideTheFrameDecides) {
    XvfbDisplay server;
    // This connection is the manager's. The probe below has one of its own and sees the results as
    // an outsider would.
    xcb_connection_t* c = xcb_connect(server.name().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto atom = [&](const char* name) {
        // The 0 asks for the atom to be created when no client has named it yet. Replies of xcb
        // are allocated with malloc, so they are given back with free.
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    // A round trip: the server handles the requests of a connection in order, so once this reply
    // is in, all earlier ones have been carried out. It also sends out what xcb still held in its
    // buffer.
    auto sync = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
    auto setState = [&](xcb_window_t window, std::uint32_t value) {
        // WM_STATE holds two 32-bit items, the state and the icon window, here none. 0 is
        // Withdrawn, 1 Normal and 3 Iconic.
        std::uint32_t items[2] = {value, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("WM_STATE"), atom("WM_STATE"), 32, 2, items);
        sync();
    };
    // The manager takes the screen before the process shows its window.
    xcb_window_t manager = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // Owning WM_S0 is how a manager announces itself for screen 0. A selection needs a window as
    // its owner, which is all the 1 by 1 window is for; it is never mapped.
    xcb_set_selection_owner(c, manager, atom("WM_S0"), XCB_CURRENT_TIME);
    sync();

    TempDir temp;
    fs::create_directory(temp / "session");
    ChildProcessOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"120"};
    TestChild launcher(sleeper);
    BridgedProcessOptions options;
    options.session = (temp / "session").string();
    options.parent = std::to_string(launcher.pid());
    options.display = server.name();
    options.arguments = {"qelvanstudio.exe"};
    BridgedProcess process(temp.path(), options);
    const fs::path stateFile = temp / "session" / (std::to_string(process.pid()) + ".json");
    auto state = [&] {
        std::error_code error;
        return fs::exists(stateFile, error) ? nlohmann::json::parse(readText(stateFile), nullptr, false)
                                            : nlohmann::json();
    };
    ASSERT_TRUE(eventually([&] { return state().is_object(); }));
    X11Probe probe(server.name());
    xcb_window_t client = probe.windowWithPid(process.pid());
    ASSERT_NE(client, 0u);

    // Shown, but the manager has not taken it on: not a window of the process's yet. Nor when
    // framed without a mark.
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_EQ(state()["gui"], false) << state().dump();
    xcb_window_t frame = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, 0, 0, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    // The client is mapped already, and the server maps it again after moving it, so mapping the
    // frame is enough to make it viewable at 10, 20 inside.
    xcb_reparent_window(c, client, frame, 10, 20);
    xcb_map_window(c, frame);
    sync();
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_EQ(state()["gui"], false) << state().dump();
    EXPECT_EQ(state()["window"], false) << state().dump();

    // Marked last of all, after every structure change: the process asks for the taskbar.
    setState(client, 1);  // Normal
    EXPECT_TRUE(eventually([&] { return state()["window"] == true && state()["gui"] == true; })) << state().dump();

    // Hidden with its workspace: unmapped, still Normal.
    xcb_unmap_window(c, frame);
    sync();
    ASSERT_TRUE(eventually([&] { return !probe.isViewable(client); }));
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_EQ(state()["window"], true) << state().dump();

    // Withdrawn: the manager lets it go.
    setState(client, 0);
    EXPECT_TRUE(eventually([&] { return state()["window"] == false; })) << state().dump();
    xcb_disconnect(c);
}

TEST_F(DockBridgeDisplayTest, UnchangedTicksWriteTheStateFileOnce) {
    BridgedProcessOptions options = liveSession();
    options.arguments = {"qelvanstudio.exe"};
    BridgedProcess process(temp_.path(), options);
    // The focus can come after the window is shown. Taking the first stat before the activity time
    // is set would make that change look like a needless rewrite.
    ASSERT_TRUE(eventually([&] {
        auto state = stateOf(process);
        return state.is_object() && state["window"] == true && state["active"] != 0;
    })) << stateOf(process).dump() << ", managed window " << probe_.managedWindowOf(process.pid()) << ", active "
        << probe_.activeWindow();
    struct stat before;
    ASSERT_EQ(::stat(stateFile(process).c_str(), &before), 0);
    ASSERT_TRUE(process.waitForTicks(4));
    struct stat after;
    ASSERT_EQ(::stat(stateFile(process).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

// The fixture with the value of QELVANSTUDIO_DOCK_TRACK as parameter: requests have to work the
// same whether or not the process writes a state file.
class DockBridgeActivationTest : public DockBridgeDisplayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DockBridgeActivationTest, EachNewTokenBringsTheWindowBackOnce) {
    BridgedProcessOptions options = liveSession();
    options.arguments = {"qelvanstudio.exe"};
    options.track = GetParam();
    BridgedProcess process(temp_.path(), options);
    xcb_window_t window = managedWindow(process);
    ASSERT_NE(window, 0u);
    // Off the taskbar: the process has asked for its own presence, so requests are read.
    ASSERT_TRUE(eventually([&] { return offTheTaskbar(window); }));
    // Tells whether the window really became an icon, so that a later restored() cannot pass on
    // the state from before.
    auto iconify = [&] {
        probe_.iconify(window);
        return eventually([&] { return probe_.isIconic(window) && !probe_.isViewable(window); });
    };
    // Back means more than mapped: the window must also have become the active one.
    auto restored = [&] {
        return !probe_.isIconic(window) && probe_.isViewable(window) && probe_.activeWindow() == window;
    };

    ASSERT_TRUE(iconify());
    writeRequest(process, "0B3A6B1C-7D6E-4F00-8A11-3C5D7E9F0001");
    EXPECT_TRUE(eventually(restored)) << "a new token";

    ASSERT_TRUE(iconify());
    // A new file put in place by rename, but with the known token: content decides, so the window
    // stays an icon.
    writeRequest(process, "0B3A6B1C-7D6E-4F00-8A11-3C5D7E9F0001");
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_TRUE(probe_.isIconic(window)) << "the same token again";

    fs::path request = session() / ("activate-" + std::to_string(process.pid()) + ".request");
    writeText(temp_ / "elsewhere", "0B3A6B1C-7D6E-4F00-8A11-3C5D7E9F0002");
    // create_symlink fails on a name in use. The token behind the link is a new one, so only the
    // link can be the reason for leaving the window alone.
    fs::remove(request);
    fs::create_symlink(temp_ / "elsewhere", request);
    ASSERT_TRUE(process.waitForTicks(4));
    EXPECT_TRUE(probe_.isIconic(window)) << "a request file that is a link";

    fs::remove(request);
    writeRequest(process, "0B3A6B1C-7D6E-4F00-8A11-3C5D7E9F0003");
    EXPECT_TRUE(eventually(restored)) << "another new token";

    // The last request file is still there, as taking a request does not remove it, so it is the
    // single entry when no state file is written.
    if (std::string(GetParam()) == "0")
        EXPECT_EQ(filesInSession(), 1u) << "an untracked process writes no state file";
    else
        EXPECT_EQ(stateOf(process)["window"], true);
}

INSTANTIATE_TEST_SUITE_P(Track, DockBridgeActivationTest, ::testing::Values("1", "0"));

// The parameter picks how the session ends: true kills the launcher, false removes the session
// directory. Both must lead to the same result.
class DockBridgeSessionEndTest : public DockBridgeDisplayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(DockBridgeSessionEndTest, WindowGoesBackToTheTaskbarWithTheSessionIcon) {
    const bool killLauncher = GetParam();
    std::vector<unsigned char> pixels;
    for (int i = 0; i < 40 * 40; ++i) pixels.insert(pixels.end(), {0xe0, 0x60, 0x10, 0xff});
    writePng(temp_ / "AppIcon.png", 40, 40, pixels);
    BridgedProcessOptions options = liveSession();
    options.arguments = {"qelvanstudio.exe"};
    options.icon = (temp_ / "AppIcon.png").string();
    BridgedProcess process(temp_.path(), options);
    xcb_window_t window = managedWindow(process);
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return offTheTaskbar(window); }));
    // openbox gives a window without an icon a default one of its own.
    auto sessionIcon = [&] {
        auto icon = probe_.icon(window);
        // The icon is width, height and one 32-bit number per pixel with alpha on top: 2 + 1600
        // numbers, and the bytes e0 60 10 ff given to writePng become ffe06010.
        return icon.size() == 2u + 40 * 40 && icon[0] == 40 && icon[1] == 40 && icon[2] == 0xffe06010u;
    };
    // The icon must not be there during the session, or its presence afterwards would prove
    // nothing.
    ASSERT_FALSE(sessionIcon());

    auto ended = std::chrono::steady_clock::now();
    if (killLauncher)
        launcher_->kill();
    else
        fs::remove_all(session());
    // Both states gone and the icon set must hold at once, within a single limit of one second.
    EXPECT_TRUE(eventually(
        [&] {
            return !probe_.hasNetWmState(window, kSkipTaskbar) && !probe_.hasNetWmState(window, kSkipPager) &&
                   sessionIcon();
        },
        std::chrono::seconds(1)));
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ended);
    std::printf("window given back %lld ms after the session ended\n", static_cast<long long>(took.count()));

    EXPECT_TRUE(eventually([&] { return process.threadCount() == 1 && process.socketCount() == 1; }))
        << "the bridge's thread and connection end";
    EXPECT_TRUE(process.isRunning());
    EXPECT_TRUE(probe_.isViewable(window));
}

INSTANTIATE_TEST_SUITE_P(LauncherKilledOrSessionRemoved, DockBridgeSessionEndTest, ::testing::Bool());

}  // namespace
}  // namespace qelvan::testing
