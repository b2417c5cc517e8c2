/*
 * Tests ApplicationWindows from outside: an Xlib connection plays the application and labels its
 * windows with made-up process ids, while the code under test opens its own connection to the same
 * display for each call. The two sides are asynchronous, so tests poll until the windows are
 * listed before acting, then read the Xlib event queue for close messages. One suite runs with and
 * without openbox; a separate test covers windows framed by weston.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "dockbridge/weston_desktop.h"
#include "platform/application_windows.h"
#include "support/test_support.h"
#include "support/desktop_session.h"

// After the test framework: Xlib's macros (None, Bool, ...) collide with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// Xlib's Bool would rename ::testing::Bool below.
#undef Bool

namespace qelvan {
namespace {

using namespace std::chrono_literals;

// Windows a client makes on a private X server, with or without a window manager (openbox).
class X11ApplicationWindowsTest : public ::testing::TestWithParam<bool> {
protected:
    // desktop_ is declared before display_, so the session exists by the time its name is used to
    // connect.
    X11ApplicationWindowsTest() : display_(XOpenDisplay(desktop_.name().c_str())) {}
    // This body runs before the members are destroyed, so the connection closes while desktop_
    // still exists.
    ~X11ApplicationWindowsTest() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    // A fatal assertion needs a function returning void, so the check cannot sit in the
    // constructor; when it fails here the test body is skipped.
    void SetUp() override { ASSERT_NE(display_, nullptr) << desktop_.name(); }

    // Polls every 10 ms and asks once more past the deadline, so a condition that came true during
    // the last sleep still counts. `done` runs repeatedly and may have side effects, such as
    // consuming events.
    bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return done();
            std::this_thread::sleep_for(10ms);
        }
        return true;
    }

    // The pid is only a label on the window; no such process has to exist. With `closable` false
    // the window gets no WM_PROTOCOLS, which makes closeWindows() skip it.
    Window window(unsigned long pid, bool closable = true) {
        Window created = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
        // Xlib takes format 32 property data as an array of long, even where long has 64 bits; a
        // 32-bit variable would be read past its end there.
        long value = static_cast<long>(pid);
        XChangeProperty(display_, created, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
        if (closable) {
            Atom deleteWindow = XInternAtom(display_, "WM_DELETE_WINDOW", False);
            XSetWMProtocols(display_, created, &deleteWindow, 1);
        }
        XMapWindow(display_, created);
        // The server has processed the requests after this, but a window manager may not have
        // taken the window on yet, so callers still wait for listed().
        XSync(display_, False);
        return created;
    }

    std::unique_ptr<ApplicationWindows> windows() const { return makeApplicationWindows(desktop_.name()); }

    bool listed(pid_t pid, Window expected) const {
        auto found = windows()->windowsOf(pid);
        return std::find(found.begin(), found.end(), expected) != found.end();
    }

    // The WM_DELETE_WINDOW messages our connection has received for `target`.
    int deleteRequests(Window target) {
        // Takes every pending event off the queue, also those about other windows, so later
        // readers no longer see them.
        int count = 0;
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == ClientMessage && event.xclient.window == target &&
                event.xclient.message_type == XInternAtom(display_, "WM_PROTOCOLS", False) &&
                static_cast<Atom>(event.xclient.data.l[0]) == XInternAtom(display_, "WM_DELETE_WINDOW", False))
                ++count;
        }
        return count;
    }

    // With openbox or without a window manager, as the parameter says.
    testing::DesktopSession desktop_{testing::testHome(), GetParam()};
    Display* display_;
};

TEST_P(X11ApplicationWindowsTest, ListsOnlyTheProcessOwnWindows) {
    Window first = window(5100);
    Window second = window(5100);
    Window other = window(5101);
    ASSERT_TRUE(waitFor([&] { return listed(5100, first) && listed(5100, second) && listed(5101, other); }));
    EXPECT_EQ(windows()->windowsOf(5100).size(), 2u);
    EXPECT_TRUE(windows()->windowsOf(5102).empty());
    // Pid 0 is turned away before the query is built, where it would mean any pid and match all
    // three windows.
    EXPECT_TRUE(windows()->windowsOf(0).empty());
    EXPECT_FALSE(windows()->activate(5102));
    EXPECT_FALSE(windows()->closeWindows(5102));
}

TEST_P(X11ApplicationWindowsTest, ClosingAsksEachWindowPolitelyAndDestroysNothing) {
    Window first = window(5200);
    Window second = window(5200);
    Window other = window(5201);
    ASSERT_TRUE(waitFor([&] { return listed(5200, first) && listed(5200, second); }));
    // Called for its draining alone: the count is dropped, and the loop below starts without the
    // events received so far.
    deleteRequests(first);
    EXPECT_TRUE(windows()->closeWindows(5200));
    // With a window manager the request goes through it (_NET_CLOSE_WINDOW), without one
    // straight to the window: either way the window hears WM_DELETE_WINDOW.
    int firstAsked = 0, secondAsked = 0, otherAsked = 0;
    // The counters live outside the lambda because the two messages may arrive in different polls.
    // Each must be exactly 1: a duplicate read in the same poll makes it 2, the condition can no
    // longer hold and the wait times out.
    ASSERT_TRUE(waitFor([&] {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != ClientMessage ||
                event.xclient.message_type != XInternAtom(display_, "WM_PROTOCOLS", False))
                continue;
            if (event.xclient.window == first) ++firstAsked;
            if (event.xclient.window == second) ++secondAsked;
            if (event.xclient.window == other) ++otherAsked;
        }
        return firstAsked == 1 && secondAsked == 1;
    }));
    EXPECT_EQ(otherAsked, 0);
    // Nothing in this test obeys the request, so the window must outlive it.
    EXPECT_TRUE(listed(5200, first));
}

TEST_P(X11ApplicationWindowsTest, AWindowThatCannotBeAskedIsLeftAlone) {
    // Openbox answers a close request for such a window by killing its client: this connection.
    Window mute = window(5250, false);
    ASSERT_TRUE(waitFor([&] { return listed(5250, mute); }));
    EXPECT_FALSE(windows()->closeWindows(5250));
    // That nothing happens cannot be polled for, so a wrongly sent request gets time to take
    // effect.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(listed(5250, mute));
    // Had the connection been killed, Xlib's default I/O error handler would exit the process
    // instead of returning here.
    EXPECT_EQ(XSync(display_, False), 1) << "the connection survives";
}

TEST_P(X11ApplicationWindowsTest, ActivationDeiconifiesAndFocuses) {
    Window target = window(5300);
    Window other = window(5301);
    ASSERT_TRUE(waitFor([&] { return listed(5300, target) && listed(5301, other); }));
    // A mapped window inside an unmapped frame is not IsViewable, so this notices iconifying
    // whether the manager unmaps the client or its frame.
    auto viewable = [&](Window w) {
        XWindowAttributes attributes;
        return XGetWindowAttributes(display_, w, &attributes) != 0 && attributes.map_state == IsViewable;
    };
    // Only a window manager iconifies; without one a window is shown or gone.
    if (GetParam()) {
        XIconifyWindow(display_, target, DefaultScreen(display_));
        XSync(display_, False);
        ASSERT_TRUE(waitFor([&] { return !viewable(target); }));
        ASSERT_TRUE(listed(5300, target)) << "an iconified window is still the process's";
    }
    EXPECT_TRUE(windows()->activate(5300));
    // Without a manager the target was never iconified, so there this only shows that activating
    // does not hide it.
    EXPECT_TRUE(waitFor([&] { return viewable(target); }));
    if (GetParam()) {
        // The window manager reports the window it activated.
        EXPECT_TRUE(waitFor([&] {
            Atom type;
            int format;
            unsigned long count, after;
            unsigned char* data = nullptr;
            bool active = false;
            // Reads a single item, which Xlib hands back as an unsigned long for format 32. While
            // the property is absent the count is 0 and polling goes on.
            if (XGetWindowProperty(display_, DefaultRootWindow(display_),
                                   XInternAtom(display_, "_NET_ACTIVE_WINDOW", False), 0, 1, False, XA_WINDOW,
                                   &type, &format, &count, &after, &data) == Success &&
                count == 1)
                active = *reinterpret_cast<unsigned long*>(data) == target;
            if (data != nullptr) XFree(data);
            return active;
        }));
    }
}

// weston's Xwayland frames every client window and publishes no client list: the client
// window inside the frame is the one listed, brought forward and asked to close (through its own
// protocol, as this manager offers no _NET_CLOSE_WINDOW).
TEST(X11ApplicationWindowsUnderWeston, TheClientWindowInsideTheFrameIsFoundActivatedAndAsked) {
    testing::WestonDesktop desktop;
    Display* display = XOpenDisplay(desktop.name().c_str());
    ASSERT_NE(display, nullptr);
    Window client = XCreateSimpleWindow(display, DefaultRootWindow(display), 10, 10, 200, 100, 0, 0, 0);
    long pid = 5400;
    XChangeProperty(display, client, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, client, &deleteWindow, 1);
    XMapWindow(display, client);
    XSync(display, False);

    auto windows = makeApplicationWindows(desktop.name());
    std::vector<ApplicationWindows::WindowId> found;
    // Up to 500 rounds with 10 ms sleeps, ending at the first nonempty answer. The answer stays
    // empty until the manager has set WM_STATE on the client, as windowsOf() does not ask for
    // unmarked windows.
    for (int i = 0; i < 500 && (found = windows->windowsOf(5400)).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Comparing the whole list also shows that the frame is not reported next to its client.
    EXPECT_EQ(found, std::vector<ApplicationWindows::WindowId>{client});
    EXPECT_TRUE(windows->activate(5400));
    EXPECT_TRUE(windows->closeWindows(5400));
    bool asked = false;
    for (int i = 0; i < 500 && !asked; ++i) {
        XSync(display, False);
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            // Starting with `asked ||` keeps an earlier hit while the rest of the queue is
            // drained.
            asked = asked || (event.type == ClientMessage && event.xclient.window == client &&
                              static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow);
        }
        if (!asked) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(asked);
    EXPECT_TRUE(windows->windowsOf(5401).empty());
    XCloseDisplay(display);
}

// Bool() yields false and true, which GetParam() passes to DesktopSession; the suffix makes the
// two runs distinguishable in the test names.
INSTANTIATE_TEST_SUITE_P(Desktop, X11ApplicationWindowsTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("UnderOpenbox") : std::string("WithoutWindowManager");
                         });

}  // namespace
}  // namespace qelvan
