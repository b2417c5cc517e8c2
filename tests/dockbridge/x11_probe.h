#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace qelvan::testing {

// The test's own view of an X server: what a taskbar or pager would read, and the requests a
// user's actions make.
class X11Probe {
public:
    explicit X11Probe(const std::string& display);
    ~X11Probe();
    X11Probe(const X11Probe&) = delete;
    X11Probe& operator=(const X11Probe&) = delete;

    bool connected() const { return connection_ != nullptr; }
    // Creates and maps a plain window of the probe's own (no _NET_WM_PID).
    xcb_window_t showWindow();
    // The managed window (in _NET_CLIENT_LIST) whose _NET_WM_PID is `pid`; 0 when none.
    xcb_window_t managedWindowOf(pid_t pid);
    // The names of the atoms in the window's _NET_WM_STATE.
    std::vector<std::string> netWmState(xcb_window_t window);
    bool hasNetWmState(xcb_window_t window, const std::string& name);
    // ICCCM WM_STATE says Iconic.
    bool isIconic(xcb_window_t window);
    bool isViewable(xcb_window_t window);
    xcb_window_t activeWindow();
    // The _NET_WM_ICON cardinals of the window.
    std::vector<std::uint32_t> icon(xcb_window_t window);
    // Asks the manager to iconify the window, as a user's minimise does (WM_CHANGE_STATE).
    void iconify(xcb_window_t window);
    // Asks an EWMH manager for `count` workspaces, and to move the window to workspace `desktop`
    // (counted from 0), as a pager does.
    void setWorkspaceCount(std::uint32_t count);
    void moveToWorkspace(xcb_window_t window, std::uint32_t desktop);
    // The window carrying `pid` in _NET_WM_PID anywhere in the window tree (a frame's client
    // included); 0 when none.
    xcb_window_t windowWithPid(pid_t pid);
    // Writes the root window's picture as a PNG.
    void screenshot(const std::filesystem::path& path);

private:
    void toManager(xcb_window_t window, const std::string& type, std::uint32_t first, std::uint32_t second);
    xcb_window_t searchForPid(xcb_window_t window, std::uint32_t pid, int depth);
    xcb_atom_t atom(const std::string& name);
    std::vector<std::uint32_t> cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type);

    xcb_connection_t* connection_ = nullptr;
    xcb_screen_t* screen_ = nullptr;
};

// Writes `width` × `height` RGBA pixels as a PNG file.
void writePng(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
              const std::vector<unsigned char>& rgba);

}  // namespace qelvan::testing
