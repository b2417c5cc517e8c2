#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan::testing {

// A Wayland desktop's X server for one test: weston's headless back end with Xwayland. Its
// window manager reparents every client window into a frame of its own and publishes no
// _NET_CLIENT_LIST, so managed windows are known by ICCCM's WM_STATE alone. The constructor
// returns once Xwayland runs and the manager owns the screen (WM_S0); the destructor ends
// weston, which ends Xwayland and its own helper clients, and waits for each of them.
class WestonDesktop {
public:
    WestonDesktop();
    ~WestonDesktop();
    WestonDesktop(const WestonDesktop&) = delete;
    WestonDesktop& operator=(const WestonDesktop&) = delete;

    // ":N", the value for DISPLAY.
    std::string name() const { return ":" + std::to_string(number_); }
    // Whether this machine has weston and Xwayland (scripts/setup installs them).
    static bool available();

private:
    TempDir dir_;
    std::unique_ptr<TestChild> compositor_;
    int number_ = -1;
};

}  // namespace qelvan::testing
