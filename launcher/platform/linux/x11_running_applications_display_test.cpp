#include <gtest/gtest.h>

#include "platform/running_applications.h"
#include "support/xvfb_display.h"

// After the test framework: Xlib's macros (None, Bool, ...) collide with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace qelvan {
namespace {

// Windows made the way a client makes them, on a private X server.
class X11RunningApplicationsTest : public ::testing::Test {
protected:
    X11RunningApplicationsTest() : display_(XOpenDisplay(server_.name().c_str())) {}
    ~X11RunningApplicationsTest() override {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    void SetUp() override { ASSERT_NE(display_, nullptr) << server_.name(); }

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

    bool isApplication(pid_t pid) const { return makeRunningApplications(server_.name())->isApplication(pid); }

    testing::XvfbDisplay server_;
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

TEST_F(X11RunningApplicationsTest, WindowThatIsUnmappedAgainStopsCounting) {
    Window shown = window(root(), 4300, true);
    EXPECT_TRUE(isApplication(4300));
    XUnmapWindow(display_, shown);
    XSync(display_, False);
    EXPECT_FALSE(isApplication(4300));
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
