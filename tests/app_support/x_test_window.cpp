/*
 * Opens an X connection of its own, maps one plain window on it, and reads window properties to
 * tell how the window manager sees the display. The queries ask the server afresh, so a caller can
 * poll them for changes the manager makes later.
 */
#include "app_support/x_test_window.h"

#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qelvan::testing {

XTestWindow::XTestWindow(const std::string& display, const std::string& title)
    : display_(XOpenDisplay(display.c_str())) {
    auto* connection = static_cast<Display*>(display_);
    if (connection == nullptr) throw std::runtime_error("cannot open " + display);
    Window window = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 40, 40, 400, 300, 0, 0,
                                        WhitePixel(connection, DefaultScreen(connection)));
    XStoreName(connection, window, title.c_str());
    XMapWindow(connection, window);
    // Xlib buffers requests; this waits until the server has processed them, so the window exists
    // for other clients once the constructor returns.
    XSync(connection, False);
    window_ = window;
}

bool XTestWindow::managed() const {
    auto* connection = static_cast<Display*>(display_);
    // True looks up the atom without creating it: None means that no client has named this
    // property yet, so there is no list.
    Atom clientList = XInternAtom(connection, "_NET_CLIENT_LIST", True);
    if (clientList == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), clientList, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && data != nullptr) {
        // Xlib returns format 32 items as unsigned longs, eight bytes each on 64-bit Linux, not as
        // 32-bit integers.
        auto* windows = reinterpret_cast<unsigned long*>(data);
        for (unsigned long i = 0; i < count; ++i) found = found || windows[i] == window_;
    }
    if (data != nullptr) XFree(data);
    return found;
}

std::uint64_t XTestWindow::transientFor(std::uint64_t window) const {
    auto* connection = static_cast<Display*>(display_);
    Window owner = 0;
    if (!XGetTransientForHint(connection, static_cast<Window>(window), &owner)) return 0;
    return owner;
}

std::vector<std::uint64_t> XTestWindow::stacking() const {
    auto* connection = static_cast<Display*>(display_);
    std::vector<std::uint64_t> order;
    Atom property = XInternAtom(connection, "_NET_CLIENT_LIST_STACKING", True);
    if (property == None) return order;
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 4096 windows are read.
    if (XGetWindowProperty(connection, DefaultRootWindow(connection), property, 0, 4096, False, XA_WINDOW, &type,
                           &format, &count, &after, &data) == Success &&
        type == XA_WINDOW && format == 32 && data != nullptr) {
        auto* windows = reinterpret_cast<unsigned long*>(data);
        order.assign(windows, windows + count);
    }
    // Outside the check above, because a property of another type also comes back with allocated
    // data.
    if (data != nullptr) XFree(data);
    return order;
}

XTestWindow::~XTestWindow() {
    auto* connection = static_cast<Display*>(display_);
    // Needs the connection still open; closing it then sends the buffered request.
    XDestroyWindow(connection, static_cast<Window>(window_));
    XCloseDisplay(connection);
}

}  // namespace qelvan::testing
