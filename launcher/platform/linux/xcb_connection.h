#pragma once

#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "platform/linux/x11_client_windows.h"

namespace qelvan::x11 {

// An xcb connection of our own to an X display, for one question, like x11::Connection for
// Xlib: nothing stays open between questions. Errors of its requests come back with their
// replies (or, for requests without one, sit unread in its queue) and never reach a
// process-wide handler.
class XcbConnection {
public:
    struct Screen {
        xcb_window_t root = 0;
        ClientWindowAtoms atoms;
    };

    explicit XcbConnection(const std::string& name);
    ~XcbConnection();
    XcbConnection(const XcbConnection&) = delete;
    XcbConnection& operator=(const XcbConnection&) = delete;

    // Null when the display could not be reached.
    xcb_connection_t* get() const { return connection_; }
    // Each screen's root with the atoms of the client-window rule; none without a connection.
    const std::vector<Screen>& screens() const { return screens_; }
    // Interns `name` (creating it); XCB_ATOM_NONE when that fails.
    xcb_atom_t atom(const char* name) const;
    // A round trip, after which every request sent before has been handled by the server.
    void sync() const;

private:
    xcb_connection_t* connection_ = nullptr;
    std::vector<Screen> screens_;
};

}  // namespace qelvan::x11
