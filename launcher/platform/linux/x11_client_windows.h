#pragma once

#include <xcb/xcb.h>

#include <cstdint>

namespace qelvan::x11 {

// Which windows of an X display are the managed client windows: the one answer the launcher
// (which process is an application, which windows to bring forward or ask to close) and the
// dock bridge (whether its process has a window) must give alike. The dock bridge compiles this
// file into itself: xcb only, no exceptions, nothing allocated but xcb's own replies.
//
// A managed client window is a top-level window of a client that the window manager manages,
// shown or iconified, on any workspace, never an override-redirect one:
// - where the manager publishes _NET_CLIENT_LIST (EWMH), exactly the windows listed there;
// - else, where a manager runs (it owns ICCCM's WM_S<screen> selection), each window whose
//   WM_STATE is Normal or Iconic (the property a manager puts on the windows it manages): a
//   child of the root, or, under a manager that reparents, the first one found inside the frame
//   that is the root's child (Wayland desktops' X servers work that way and publish no list);
// - with no manager at all, each viewable child of the root.

// The atoms the rule reads, for one screen.
struct ClientWindowAtoms {
    xcb_atom_t netClientList = XCB_ATOM_NONE;
    xcb_atom_t netClientListStacking = XCB_ATOM_NONE;
    xcb_atom_t netWmPid = XCB_ATOM_NONE;
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t managerSelection = XCB_ATOM_NONE;  // WM_S<screen>

    // Interns them (one round trip); false when the connection fails.
    bool intern(xcb_connection_t* connection, int screen) noexcept;
};

struct ClientWindow {
    xcb_window_t id = 0;
    std::uint32_t pid = 0;  // its _NET_WM_PID
    bool viewable = false;
    bool iconic = false;    // WM_STATE Iconic
    // False only for the windows ClientWindowQuery::unmarked asks for.
    bool managed = true;
};

struct ClientWindowQuery {
    // Only windows whose _NET_WM_PID is this; any pid when 0 (a window without one is never
    // reported).
    std::uint32_t pid = 0;
    // The manager's stacking list (bottom to top) rather than its client list, when it publishes
    // one.
    bool stackingOrder = false;
    // Also report, with `managed` false, the windows a manager without a client list has not
    // marked (yet): the root's children without WM_STATE, and windows inside frames without it.
    // Whoever follows changes watches them, as the manager's WM_STATE makes them managed.
    bool unmarked = false;
};

// Where the answer came from.
enum class ClientWindowSource { clientList, windowState, noManager, unavailable };

using ClientWindowVisitor = void (*)(void* context, const ClientWindow& window);

// Calls `visit` for each managed client window of the screen whose root is `root` that the
// query asks for. The order is the manager's list, else the root's stacking order. A window
// that goes away meanwhile is skipped. `unavailable` when the root cannot be read.
ClientWindowSource visitClientWindows(xcb_connection_t* connection, xcb_window_t root, const ClientWindowAtoms& atoms,
                                      const ClientWindowQuery& query, ClientWindowVisitor visit,
                                      void* context) noexcept;

}  // namespace qelvan::x11
