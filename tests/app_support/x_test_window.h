#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Xlib stays in this file's .cpp: its macros (None, Bool, Status) collide with Qt's names.
namespace qelvan::testing {

// A top-level window of another client of the display, as the Windows client's window would
// be: its own connection, a title, mapped at once. Destroyed with the object.
class XTestWindow {
public:
    XTestWindow(const std::string& display, const std::string& title);
    ~XTestWindow();
    XTestWindow(const XTestWindow&) = delete;
    XTestWindow& operator=(const XTestWindow&) = delete;

    std::uint64_t id() const { return window_; }
    // Whether the window manager has taken the window over (it lists it in _NET_CLIENT_LIST):
    // before that, it ignores requests to activate it.
    bool managed() const;
    // The window `window` is a transient for (its WM_TRANSIENT_FOR), 0 for none.
    std::uint64_t transientFor(std::uint64_t window) const;
    // The managed windows bottom to top, as the window manager publishes them
    // (_NET_CLIENT_LIST_STACKING).
    std::vector<std::uint64_t> stacking() const;

private:
    void* display_;
    std::uint64_t window_ = 0;
};

}  // namespace qelvan::testing
