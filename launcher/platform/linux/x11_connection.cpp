#include "platform/linux/x11_connection.h"

#include <climits>

// Last: Xlibint.h (for the per-connection error hook) defines macros that must not reach the
// standard headers.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace qelvan::x11 {

namespace {

// A private extension entry on our own connection sees every error first and keeps it to the
// failed request's return value, leaving the process-wide handler alone.
int ignoreProtocolError(Display*, xError*, XExtCodes*, int* result) {
    *result = 0;
    return 1;
}

}  // namespace

Connection::Connection(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) return;
    if (XExtCodes* codes = XAddExtension(display_)) XESetError(display_, codes->extension, ignoreProtocolError);
}

Connection::~Connection() {
    if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<unsigned long> cardinals(Display* display, Window window, Atom property, Atom type) {
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::vector<unsigned long> values;
    if (XGetWindowProperty(display, window, property, 0, LONG_MAX / 4, False, type, &actualType, &format,
                           &count, &after, &data) != Success)
        return values;
    // Xlib hands 32-bit items over as longs.
    if (actualType == type && format == 32 && data != nullptr) {
        auto items = reinterpret_cast<unsigned long*>(data);
        values.assign(items, items + count);
    }
    if (data != nullptr) XFree(data);
    return values;
}

}  // namespace qelvan::x11
