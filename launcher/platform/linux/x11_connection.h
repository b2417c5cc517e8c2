#pragma once

#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace qelvan::x11 {

// A connection of our own to an X display, for one question: a query lasts milliseconds,
// nothing stays open between questions, and a display that goes away later cannot hurt a
// connection that is closed. Protocol errors on it (a window that has just gone answers
// BadWindow) fail the request that caused them instead of reaching Xlib's process-wide handler,
// whose default ends the process.
class Connection {
public:
    explicit Connection(const std::string& name);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Null when the display could not be reached.
    Display* get() const { return display_; }

private:
    Display* display_;
};

// A property of 32-bit items; empty when it is missing, of another type or unreadable.
std::vector<unsigned long> cardinals(Display* display, Window window, Atom property, Atom type);

}  // namespace qelvan::x11
