#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelvan {

// Another process's windows as the desktop manages them: what the launcher forwards a tray
// click or a quit to. Safe to call from any thread; each call is one short look at the desktop.
class ApplicationWindows {
public:
    using WindowId = std::uint64_t;

    virtual ~ApplicationWindows() = default;
    // The managed top-level windows whose owner is `pid`, shown, iconified or on another
    // workspace (the windows that make it one of RunningApplications), bottom to top where the
    // window manager publishes its stacking order. Empty without a display.
    virtual std::vector<WindowId> windowsOf(pid_t pid) const = 0;
    // De-iconifies `pid`'s windows and asks the window manager to activate them, the top one
    // last so that it ends with the focus; the request is made on the user's behalf, so no
    // focus-stealing rule holds it back. False when `pid` has no window to activate.
    virtual bool activate(pid_t pid) const = 0;
    // Asks each of `pid`'s windows to close the way its close button would: through the window
    // manager (_NET_CLOSE_WINDOW) when it offers that, else the window's own WM_DELETE_WINDOW
    // protocol. Windows that do not speak that protocol are left alone (a window manager would
    // kill their client). Never destroys a window. False when no window could be asked.
    virtual bool closeWindows(pid_t pid) const = 0;
};

// The windows of the named X display (":N"); absent or empty means no display at all, where
// no process has a window.
std::unique_ptr<ApplicationWindows> makeApplicationWindows(std::optional<std::string> displayName);

// The windows of the display named by DISPLAY at the time of the call.
std::unique_ptr<ApplicationWindows> makeApplicationWindows();

}  // namespace qelvan
