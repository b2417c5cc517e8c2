#include "app_support/x_test_window.h"

#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace qelvan::testing {

bool hasWindowManager(const std::string& display) {
    Display* connection = XOpenDisplay(display.c_str());
    if (connection == nullptr) return false;
    Atom check = XInternAtom(connection, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(connection, DefaultRootWindow(connection), check, 0, 1, False, XA_WINDOW, &type,
                               &format, &count, &after, &data) == Success) {
            found = type == XA_WINDOW && count == 1;
            if (data != nullptr) XFree(data);
        }
    }
    XCloseDisplay(connection);
    return found;
}

XTestWindow::XTestWindow(const std::string& display, const std::string& title)
    : display_(XOpenDisplay(display.c_str())) {
    auto* connection = static_cast<Display*>(display_);
    if (connection == nullptr) throw std::runtime_error("cannot open " + display);
    Window window = XCreateSimpleWindow(connection, DefaultRootWindow(connection), 40, 40, 400, 300, 0, 0,
                                        WhitePixel(connection, DefaultScreen(connection)));
    XStoreName(connection, window, title.c_str());
    XMapWindow(connection, window);
    XSync(connection, False);
    window_ = window;
}

XTestWindow::~XTestWindow() {
    auto* connection = static_cast<Display*>(display_);
    XDestroyWindow(connection, static_cast<Window>(window_));
    XCloseDisplay(connection);
}

}  // namespace qelvan::testing
