/*
 * Opens an xcb connection and prepares each screen's root and atoms up front, all or nothing: one
 * failed intern leaves the screen list empty.
 */
#include "platform/linux/xcb_connection.h"

#include <cstdlib>
#include <cstring>

namespace qelvan::x11 {

XcbConnection::XcbConnection(const std::string& name) {
    xcb_connection_t* c = xcb_connect(name.c_str(), nullptr);
    if (xcb_connection_has_error(c)) {
        // xcb_connect returns an object even on failure, and that too must be released.
        xcb_disconnect(c);
        return;
    }
    // Stored before the atoms are interned, so the destructor closes it even when the loop returns
    // early.
    connection_ = c;
    int number = 0;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it), ++number) {
        Screen screen;
        screen.root = it.data->root;
        if (!screen.atoms.intern(c, number)) {
            screens_.clear();
            return;
        }
        screens_.push_back(screen);
    }
}

XcbConnection::~XcbConnection() {
    if (connection_ != nullptr) xcb_disconnect(connection_);
}

xcb_atom_t XcbConnection::atom(const char* name) const {
    if (connection_ == nullptr) return XCB_ATOM_NONE;
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t value = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(reply);
    return value;
}

void XcbConnection::sync() const {
    if (connection_ == nullptr) return;
    // The server handles a connection's requests in order, so this reply proves the earlier ones
    // are done.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

}  // namespace qelvan::x11
