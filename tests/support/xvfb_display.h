#pragma once

#include <memory>
#include <string>

#include "platform/child_process.h"

namespace qelvan::testing {

// A private X server for one test: `Xvfb -nolisten tcp` on a display number the server picks
// itself among the free ones, so parallel tests never fight over a number. The constructor
// returns once the server accepts connections; the destructor kills it and waits for it.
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
    std::unique_ptr<ChildProcess> server_;
    int number_ = -1;
};

}  // namespace qelvan::testing
