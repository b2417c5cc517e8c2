#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "dockbridge/bridge_state.h"

namespace qelvan::dockbridge {

// The bridge's view of the process's windows on X11, through a connection of its own.
//
// A "managed top-level window" of the process is a window whose _NET_WM_PID is the process's
// pid and which is not override-redirect: under a window manager, one in the root's
// _NET_CLIENT_LIST; without one, a viewable child of the root. The first such window is the
// process asking for its own taskbar presence (it "wants the Dock"); while the launcher lives,
// each one is kept off the taskbar and pager.
//
// The view is kept from events (the root's structure and properties, each tracked window's
// structure and state properties), so a tick with nothing new costs no round trip.
class X11WindowSide {
public:
    X11WindowSide() = default;
    ~X11WindowSide() { close(); }
    X11WindowSide(const X11WindowSide&) = delete;
    X11WindowSide& operator=(const X11WindowSide&) = delete;

    // Connects to `display` (the process's DISPLAY; null or empty means none). False when there
    // is no display or the connection fails: the bridge then runs without windows.
    bool open(const char* display, std::int32_t pid) noexcept;
    bool connected() const { return connection_ != nullptr; }
    int fileDescriptor() const;

    // Takes every event that has arrived, brings the view up to date and acts on it: the first
    // managed window sets `wantsDock` (while the session is live), new windows get the skip
    // states, a window of ours becoming the active one sets `lastActive`; the state is
    // published when any of that changed it.
    void handleEvents(BridgeState& state) noexcept;

    // A managed window of the process that is viewable or iconified.
    bool hasUsableWindow() const noexcept;

    // Brings the process's windows forward: the active one of ours, else the first usable one,
    // is activated (de-iconified and raised by the manager); other iconified ones are mapped.
    void restore() noexcept;

    // The session is over: when the process wanted the taskbar and is tracked or has a usable
    // window, its windows get the taskbar and pager back and carry the session's icon.
    void giveBack(const BridgeState& state) noexcept;

    void close() noexcept;

private:
    static constexpr std::size_t kMaxWindows = 64;
    struct Tracked {
        xcb_window_t id = 0;
        bool viewable = false;
        bool iconic = false;
        bool skipTaskbar = false;
        bool skipPager = false;
    };
    enum Atom {
        netWmPid,
        netClientList,
        netActiveWindow,
        netWmState,
        netWmStateSkipTaskbar,
        netWmStateSkipPager,
        netWmStateHidden,
        wmState,
        netWmIcon,
        atomCount
    };

    bool drainEvents() noexcept;
    void dispatch(const xcb_generic_event_t* event) noexcept;
    void refreshList() noexcept;
    void refreshStates() noexcept;
    void applySkipStates(bool add) noexcept;
    void sendWindowState(xcb_window_t window, bool add) noexcept;
    const Tracked* find(xcb_window_t window) const noexcept;
    xcb_window_t rootActiveWindow() noexcept;
    xcb_window_t ourWindowFor(xcb_window_t window) noexcept;
    bool checkConnection() noexcept;

    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t atoms_[atomCount] = {};
    std::uint32_t pid_ = 0;
    Tracked windows_[kMaxWindows];
    std::size_t windowCount_ = 0;
    bool managed_ = false;  // a window manager publishes _NET_CLIENT_LIST
    bool listDirty_ = true;
    bool statesDirty_ = false;
    bool activeDirty_ = false;
    xcb_window_t activeOurs_ = 0;  // the window of ours that is the active one, or 0
};

}  // namespace qelvan::dockbridge
