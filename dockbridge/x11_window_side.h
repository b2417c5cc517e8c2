#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

#include "dockbridge/bridge_state.h"
#include "platform/linux/x11_client_windows.h"

namespace qelvan::dockbridge {

// The bridge's view of the process's windows on X11, through a connection of its own.
//
// A window of the process is a managed client window (x11_client_windows.h, the launcher's rule
// too) whose _NET_WM_PID is the process's pid: under a manager that publishes _NET_CLIENT_LIST,
// one listed there; under another manager, one carrying WM_STATE Normal or Iconic, at the top
// level or inside the manager's frame; without a manager, a viewable child of the root. The
// first such window is the process asking for its own taskbar presence (it "wants the Dock");
// while the launcher lives, each one is kept off the taskbar and pager.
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

    // A window of the process the user can bring back: shown, iconified, or on another
    // workspace (WM_STATE Normal while not viewable).
    bool hasUsableWindow() const noexcept;

    // Brings the process's windows forward: the active one of ours, else the first usable one,
    // is activated (de-iconified and raised by the manager); other iconified ones are mapped.
    void restore() noexcept;

    // The session is over: when the process wanted the taskbar and is tracked or has a usable
    // window, its windows get the taskbar and pager back and carry the session's icon.
    void giveBack(const BridgeState& state) noexcept;

    void close() noexcept;

    // One window of the process as the view holds it.
    struct Tracked {
        xcb_window_t id = 0;
        bool viewable = false;
        bool normal = false;  // WM_STATE Normal
        bool iconic = false;
        bool skipTaskbar = false;
        bool skipPager = false;
    };

private:
    static constexpr std::size_t kMaxWindows = 64;
    enum Atom {
        netActiveWindow,
        netWmState,
        netWmStateSkipTaskbar,
        netWmStateSkipPager,
        netWmStateHidden,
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
    x11::ClientWindowAtoms clientAtoms_;
    std::uint32_t pid_ = 0;
    Tracked windows_[kMaxWindows];
    std::size_t windowCount_ = 0;
    // How the last refresh found the windows: from the manager's client list, which it keeps
    // up to date (a change of it is the news), or from the window tree, whose structure and
    // WM_STATE changes are.
    x11::ClientWindowSource source_ = x11::ClientWindowSource::noManager;
    bool followTree() const { return source_ != x11::ClientWindowSource::clientList; }
    bool managerRuns() const {
        return source_ == x11::ClientWindowSource::clientList || source_ == x11::ClientWindowSource::windowState;
    }
    bool listDirty_ = true;
    bool statesDirty_ = false;
    bool activeDirty_ = false;
    xcb_window_t activeOurs_ = 0;  // the window of ours that is the active one, or 0
};

}  // namespace qelvan::dockbridge
