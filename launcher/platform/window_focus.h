#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace qelvan {

// Which top-level window of the desktop has the focus, whichever application owns it.
class WindowFocus {
public:
    // The desktop's identifier of a top-level window (an X window id).
    using WindowId = std::uint64_t;

    virtual ~WindowFocus() = default;
    // The window the window manager reports as active; absent when there is none, no window
    // manager reports one or the display cannot be reached.
    virtual std::optional<WindowId> activeWindow() const = 0;
    // Asks the window manager to activate `window` (de-iconify, raise, focus) on the user's
    // behalf, so that no focus-stealing rule holds it back. Does not wait for it; a window that
    // has gone meanwhile is no error.
    virtual void activate(WindowId window) const = 0;
};

// The focus of the named X display (":N"); absent or empty means no display at all, where
// nothing is active and activation does nothing.
std::unique_ptr<WindowFocus> makeWindowFocus(std::optional<std::string> displayName);

// The focus of the display named by DISPLAY at the time of the call.
std::unique_ptr<WindowFocus> makeWindowFocus();

}  // namespace qelvan
