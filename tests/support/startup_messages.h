#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include <X11/Xlib.h>

namespace qelvan::testing {

// Start-up notification messages as a desktop's task bar receives them: listens on the root
// window of `display` from construction on and puts each message together from its pieces.
class StartupMessages {
public:
    explicit StartupMessages(const std::string& display);
    ~StartupMessages();
    StartupMessages(const StartupMessages&) = delete;
    StartupMessages& operator=(const StartupMessages&) = delete;

    // The messages received so far, after waiting up to `limit` for at least `count` of them.
    std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds limit);

private:
    void read();

    Display* display_;
    Atom begin_ = None;
    Atom more_ = None;
    std::map<Window, std::string> partial_;
    std::vector<std::string> messages_;
};

}  // namespace qelvan::testing
