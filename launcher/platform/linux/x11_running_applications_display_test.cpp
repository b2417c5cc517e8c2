#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "dockbridge/weston_desktop.h"
#include "platform/running_applications.h"
#include "support/test_support.h"
#include "support/desktop_session.h"

// After the test framework: Xlib's macros (None, Bool, ...) collide with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qelvan {
namespace {

// Windows made the way a client makes them, on a private X server.
class X11RunningApplicationsTest : public ::testing::Test {
protected:
    explicit X11RunningApplicationsTest(bool windowManager = false)
        : desktop_(testing::testHome(), windowManager), display_(XOpenDisplay(desktop_.name().c_str())) {}
    ~X11RunningApplicationsTest() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    void SetUp() override { ASSERT_NE(display_, nullptr) << desktop_.name(); }

    Window root() const { return DefaultRootWindow(display_); }

    Window window(Window parent, std::optional<unsigned long> pid, bool mapped, bool overrideRedirect = false) {
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        Window created = XCreateWindow(display_, parent, 10, 10, 200, 100, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWOverrideRedirect, &attributes);
        if (pid) {
            Atom property = XInternAtom(display_, "_NET_WM_PID", False);
            long value = static_cast<long>(*pid);
            XChangeProperty(display_, created, property, XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&value), 1);
        }
        if (mapped) XMapWindow(display_, created);
        XSync(display_, False);
        return created;
    }

    void publishClientList(const std::vector<Window>& windows) {
        Atom property = XInternAtom(display_, "_NET_CLIENT_LIST", False);
        std::vector<long> values(windows.begin(), windows.end());
        XChangeProperty(display_, root(), property, XA_WINDOW, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
        XSync(display_, False);
    }

    bool isApplication(pid_t pid) const { return makeRunningApplications(desktop_.name())->isApplication(pid); }

    testing::DesktopSession desktop_;
    Display* display_;
};

TEST_F(X11RunningApplicationsTest, ShownTopLevelWindowMakesAnApplication) {
    window(root(), 4100, true);
    EXPECT_TRUE(isApplication(4100));
    EXPECT_FALSE(isApplication(4101));
    EXPECT_FALSE(isApplication(0));
    EXPECT_FALSE(isApplication(-1));
}

TEST_F(X11RunningApplicationsTest, HiddenAndHelperWindowsDoNot) {
    window(root(), 4200, false);        // never shown, like Wine's desktop window
    window(root(), 4201, true, true);   // override-redirect, like an input-method helper
    Window inner = window(root(), std::nullopt, true);
    window(inner, 4202, true);          // shown, but not top level
    window(root(), std::nullopt, true); // shown, no owner
    for (pid_t pid : {4200, 4201, 4202}) EXPECT_FALSE(isApplication(pid)) << pid;
}

// Without a window manager nothing can iconify a window: an unmapped one is withdrawn.
TEST_F(X11RunningApplicationsTest, WithoutAManagerAWindowThatIsUnmappedAgainStopsCounting) {
    Window shown = window(root(), 4300, true);
    EXPECT_TRUE(isApplication(4300));
    XUnmapWindow(display_, shown);
    XSync(display_, False);
    EXPECT_FALSE(isApplication(4300));
}

// A manager that reparents into frames and publishes no client list, done by hand as weston's
// does it (the real one, which cannot iconify, is in the test after this one): it owns the
// screen's WM_S0 and marks the windows it manages with WM_STATE.
TEST_F(X11RunningApplicationsTest, WithoutAClientListWindowStateMarksTheManagedWindows) {
    auto setState = [&](Window client, long state) {
        Atom property = XInternAtom(display_, "WM_STATE", False);
        long value[2] = {state, 0};
        XChangeProperty(display_, client, property, property, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(value), 2);
        XSync(display_, False);
    };
    constexpr long normal = 1, iconic = 3, withdrawn = 0;
    Window manager = window(root(), std::nullopt, false);
    XSetSelectionOwner(display_, XInternAtom(display_, "WM_S0", False), manager, CurrentTime);

    Window shownFrame = window(root(), std::nullopt, true);
    setState(window(shownFrame, 4600, true), normal);
    // Iconified: the manager unmaps the frame and the client.
    Window hiddenFrame = window(root(), std::nullopt, false);
    setState(window(hiddenFrame, 4601, false), iconic);
    // Further down inside a frame that wraps its client once more.
    Window outer = window(root(), std::nullopt, true);
    Window inner = window(outer, std::nullopt, true);
    setState(window(inner, 4602, true), normal);
    // A manager that does not reparent marks the root's child itself.
    setState(window(root(), 4603, true), normal);
    // Let go by the manager (the client withdrew it).
    Window emptyFrame = window(root(), std::nullopt, false);
    setState(window(emptyFrame, 4604, false), withdrawn);
    // Shown, but the manager has not taken it on (yet, or ever).
    window(root(), 4605, true);
    Window pendingFrame = window(root(), std::nullopt, true);
    window(pendingFrame, 4606, true);
    // The frame's own decoration windows carry no state; only the client counts, once.
    Window decorated = window(root(), std::nullopt, true);
    window(decorated, std::nullopt, true);
    setState(window(decorated, 4607, true), normal);

    auto applications = makeRunningApplications(desktop_.name())->applicationPIDs();
    for (pid_t pid : {4600, 4601, 4602, 4603, 4607}) EXPECT_EQ(applications.count(pid), 1u) << pid;
    for (pid_t pid : {4604, 4605, 4606}) EXPECT_EQ(applications.count(pid), 0u) << pid;

    // The manager gone, the root's viewable children are what the user sees again.
    XSetSelectionOwner(display_, XInternAtom(display_, "WM_S0", False), None, CurrentTime);
    XSync(display_, False);
    applications = makeRunningApplications(desktop_.name())->applicationPIDs();
    EXPECT_EQ(applications.count(4603), 1u);
    EXPECT_EQ(applications.count(4605), 1u);
    EXPECT_EQ(applications.count(4600), 0u);
}

TEST_F(X11RunningApplicationsTest, ClientListOfAReparentingManagerCounts) {
    Window frame = window(root(), std::nullopt, true);
    Window client = window(frame, 4400, true);
    EXPECT_FALSE(isApplication(4400));
    publishClientList({client});
    EXPECT_TRUE(isApplication(4400));
}

TEST_F(X11RunningApplicationsTest, WindowThatIsGoneIsNoErrorForTheLookup) {
    Window shown = window(root(), 4500, true);
    Window gone = window(root(), 4501, true);
    publishClientList({gone, shown});
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    // The stale list entry fails inside the lookup without ending this process.
    EXPECT_FALSE(isApplication(4501));
    EXPECT_TRUE(isApplication(4500));
}

// Under a real window manager a window it manages is the application's however it is shown.
class X11RunningApplicationsUnderOpenbox : public X11RunningApplicationsTest {
protected:
    X11RunningApplicationsUnderOpenbox() : X11RunningApplicationsTest(true) {}

    bool waitFor(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return done();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    std::vector<long> property(Window w, const char* name, Atom type) {
        Atom actual;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        std::vector<long> items;
        if (XGetWindowProperty(display_, w, XInternAtom(display_, name, False), 0, 64, False, type, &actual, &format,
                               &count, &after, &data) == Success &&
            data != nullptr && format == 32)
            items.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
        if (data != nullptr) XFree(data);
        return items;
    }
    bool listed(Window w) {
        auto list = property(root(), "_NET_CLIENT_LIST", XA_WINDOW);
        return std::find(list.begin(), list.end(), static_cast<long>(w)) != list.end();
    }
    bool viewable(Window w) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
    }
    void toManager(Window w, const char* type, long first) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = w;
        event.xclient.message_type = XInternAtom(display_, type, False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = first;
        event.xclient.data.l[1] = 2;
        XSendEvent(display_, root(), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
        XSync(display_, False);
    }

};

TEST_F(X11RunningApplicationsUnderOpenbox, IconifiedAndOtherWorkspaceWindowsStillCount) {
    Window client = window(root(), 4700, true);
    ASSERT_TRUE(waitFor([&] { return listed(client) && viewable(client); }));
    EXPECT_TRUE(isApplication(4700));

    // Minimised: openbox unmaps it and marks it Iconic.
    XIconifyWindow(display_, client, DefaultScreen(display_));
    XSync(display_, False);
    ASSERT_TRUE(waitFor([&] { return !viewable(client) && property(client, "WM_STATE", XInternAtom(display_, "WM_STATE", False)) == std::vector<long>{3, 0}; }));
    EXPECT_TRUE(isApplication(4700)) << "iconified";

    // Back, then sent to another workspace, which openbox hides.
    XMapWindow(display_, client);
    XSync(display_, False);
    ASSERT_TRUE(waitFor([&] { return viewable(client); }));
    toManager(root(), "_NET_NUMBER_OF_DESKTOPS", 2);
    ASSERT_TRUE(waitFor([&] { return property(root(), "_NET_NUMBER_OF_DESKTOPS", XA_CARDINAL) == std::vector<long>{2}; }));
    toManager(client, "_NET_WM_DESKTOP", 1);
    ASSERT_TRUE(waitFor([&] { return !viewable(client); })) << "still on the shown workspace";
    EXPECT_EQ(property(client, "_NET_WM_DESKTOP", XA_CARDINAL), std::vector<long>{1});
    EXPECT_TRUE(isApplication(4700)) << "on another workspace";

    // Withdrawn by its client: the manager lets it go, and it is no application any more.
    XWithdrawWindow(display_, client, DefaultScreen(display_));
    XSync(display_, False);
    ASSERT_TRUE(waitFor([&] { return !listed(client); }));
    EXPECT_FALSE(isApplication(4700));
}

// weston's Xwayland: frames around every client window and no client list.
TEST(X11RunningApplicationsUnderWeston, TheClientWindowInsideTheFrameCounts) {
    testing::WestonDesktop desktop;
    Display* display = XOpenDisplay(desktop.name().c_str());
    ASSERT_NE(display, nullptr);
    Window client = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    long pid = 4800;
    XChangeProperty(display, client, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XMapWindow(display, client);
    XSync(display, False);
    auto applications = makeRunningApplications(desktop.name());
    bool counted = false;
    for (int i = 0; i < 500 && !(counted = applications->isApplication(4800)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(counted);
    // Framed: the root's child is weston's, and it carries no pid.
    Window rootReturn, parent;
    Window* children = nullptr;
    unsigned int count = 0;
    ASSERT_NE(XQueryTree(display, client, &rootReturn, &parent, &children, &count), 0);
    if (children != nullptr) XFree(children);
    EXPECT_NE(parent, DefaultRootWindow(display));
    EXPECT_FALSE(applications->isApplication(4801));
    XCloseDisplay(display);
}

TEST(X11RunningApplicationsWithoutDisplay, AnswersFalse) {
    EXPECT_FALSE(makeRunningApplications(std::nullopt)->isApplication(1));
    EXPECT_FALSE(makeRunningApplications(std::string())->isApplication(1));
    std::string gone;
    {
        testing::XvfbDisplay server;
        gone = server.name();
    }
    EXPECT_FALSE(makeRunningApplications(gone)->isApplication(1));
}

}  // namespace
}  // namespace qelvan
