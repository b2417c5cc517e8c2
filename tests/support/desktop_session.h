#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/test_child.h"
#include "support/xvfb_display.h"

namespace qelvan::testing {

namespace fs = std::filesystem;

// The private desktop of a display test: an X server of its own (Xvfb) with a real window
// manager (openbox) on it, or, for the tests of what happens without one, the server alone.
// The constructor returns once the manager manages windows (openbox names itself on the root
// before it does, and a window mapped in between is never managed, so its startup command is
// what is waited for); the destructor ends the manager, then the server.
class DesktopSession {
public:
    explicit DesktopSession(const fs::path& home, bool windowManager = true);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    // ":N", the value for DISPLAY.
    std::string name() const { return server_.name(); }

    struct Window {
        unsigned long id = 0;
        std::string title;  // _NET_WM_NAME, else WM_NAME
        pid_t pid = 0;      // _NET_WM_PID, 0 when unset
    };
    // The X server's process (a test ends it to take the display away).
    pid_t serverPid() const { return server_.pid(); }
    // Whether a window manager runs on it.
    bool managed() const { return manager_ != nullptr; }

    // The windows the manager manages (_NET_CLIENT_LIST), in its order.
    std::vector<Window> managedWindows() const;
    // Polls until a managed window titled `title` exists, up to `limit`.
    std::optional<Window> waitForWindow(const std::string& title, std::chrono::milliseconds limit) const;
    // Polls until no managed window is titled `title`, up to `limit`; whether none is left.
    bool waitUntilNoWindow(const std::string& title, std::chrono::milliseconds limit) const;
    // The window that has the focus (_NET_ACTIVE_WINDOW), when any.
    std::optional<Window> activeWindow() const;
    // Polls until the window that has the focus is titled `title`, up to `limit`. Keys typed
    // with xdotool go to that window.
    std::optional<Window> waitForActiveWindow(const std::string& title, std::chrono::milliseconds limit) const;

    // The whole screen as an 8-bit RGB PNG.
    void saveScreenshot(const fs::path& file) const;
    // How many distinct colours a rectangle of a window holds (text drawn monochrome on a plain
    // background has two).
    std::size_t coloursIn(unsigned long window, int x, int y, unsigned width, unsigned height) const;

    // Runs xdotool with `arguments` on this display and returns its exit status.
    int xdotool(const std::vector<std::string>& arguments) const;

private:
    XvfbDisplay server_;
    fs::path home_;
    std::unique_ptr<TestChild> manager_;
};

}  // namespace qelvan::testing
