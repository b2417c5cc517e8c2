#pragma once

#include <memory>
#include <string>

#include "support/test_child.h"

namespace qelvan::testing {

// A private X server for one test: `Xvfb -nolisten tcp` on a display number the server picks
// itself among the free ones, so parallel tests never fight over a number. The constructor
// returns once the server accepts connections; the destructor asks it to end (so that it
// removes its lock file and socket) and kills it when it does not end within ten seconds.
class XvfbDisplay {
public:
    XvfbDisplay();
    ~XvfbDisplay();
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;

    int number() const { return number_; }
    // ":N", the value for DISPLAY.
    std::string name() const { return ":" + std::to_string(number_); }
    pid_t pid() const { return server_->pid(); }

private:
    std::unique_ptr<TestChild> server_;
    int number_ = -1;
};

}  // namespace qelvan::testing
