/*
 * Reads and changes the active window of an X desktop through the root window's _NET_ACTIVE_WINDOW
 * convention. Reading takes the property from the root; activating sends a client message there,
 * which a window manager may act on. Both open a connection for the single call and close it on
 * return, so the object keeps nothing but the display name. Without a reachable display, reading
 * gives nullopt and activating does nothing.
 */
#include <cstdlib>
#include <utility>

#include "platform/linux/x11_connection.h"
#include "platform/window_focus.h"

#include <X11/Xatom.h>

namespace qelvan {

namespace {

// Source indication of an activation asked for on the user's behalf (a pager's), which window
// managers honour whatever their focus-stealing rules; an application's own request (1) may be
// refused.
constexpr long userSource = 2;

class X11WindowFocus final : public WindowFocus {
public:
    explicit X11WindowFocus(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

    std::optional<WindowId> activeWindow() const override {
        if (!displayName_) return std::nullopt;
        x11::Connection connection(*displayName_);
        Display* display = connection.get();
        if (display == nullptr) return std::nullopt;
        // True means look up without creating: if no client has ever interned the name, no such
        // property can exist and the answer is already known.
        Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", True);
        if (active == None) return std::nullopt;
        auto values = x11::cardinals(display, DefaultRootWindow(display), active, XA_WINDOW);
        // A missing or mistyped property gives an empty vector, and a single None means that no
        // window is active; both become nullopt.
        if (values.size() != 1 || values[0] == None) return std::nullopt;
        return static_cast<WindowId>(values[0]);
    }

    void activate(WindowId window) const override {
        if (!displayName_ || window == None) return;
        x11::Connection connection(*displayName_);
        Display* display = connection.get();
        if (display == nullptr) return;
        XEvent event{};
        event.xclient.type = ClientMessage;
        // The event names the window to activate, yet it is sent to the root, where the window
        // manager listens.
        event.xclient.window = static_cast<Window>(window);
        event.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = userSource;
        event.xclient.data.l[1] = CurrentTime;
        // The server delivers this to clients that selected either mask on the root; a window
        // manager holds the redirect one.
        XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask,
                   &event);
        // Delivered before the connection closes.
        XSync(display, False);
    }

private:
    std::optional<std::string> displayName_;
};

}  // namespace

std::unique_ptr<WindowFocus> makeWindowFocus(std::optional<std::string> displayName) {
    if (displayName && displayName->empty()) displayName.reset();
    return std::make_unique<X11WindowFocus>(std::move(displayName));
}

std::unique_ptr<WindowFocus> makeWindowFocus() {
    const char* display = std::getenv("DISPLAY");
    return makeWindowFocus(display ? std::optional<std::string>(display) : std::nullopt);
}

}  // namespace qelvan
