/*
 * Collects text that arrives in X client messages of 20 bytes each. A begin message opens a buffer
 * for the sending window, later pieces extend it, and a NUL moves the finished text to the list;
 * waitFor() drives this by alternating between draining the queue and sleeping on the connection.
 */
#include "support/startup_messages.h"

#include <poll.h>

#include <stdexcept>

namespace qelvan::testing {

StartupMessages::StartupMessages(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) throw std::runtime_error("cannot open display " + display);
    begin_ = XInternAtom(display_, "_NET_STARTUP_INFO_BEGIN", False);
    more_ = XInternAtom(display_, "_NET_STARTUP_INFO", False);
    XSelectInput(display_, DefaultRootWindow(display_), PropertyChangeMask);
    // Waits until the server has taken the event selection, so a message sent after construction
    // is not missed.
    XSync(display_, False);
}

StartupMessages::~StartupMessages() { XCloseDisplay(display_); }

void StartupMessages::read() {
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != ClientMessage || event.xclient.format != 8) continue;
        const XClientMessageEvent& message = event.xclient;
        // A begin message discards an unfinished text from the same window. Pieces without a
        // beginning are skipped.
        if (message.message_type == begin_) partial_[message.window].clear();
        else if (message.message_type != more_ || !partial_.contains(message.window)) continue;
        std::string& text = partial_[message.window];
        for (char c : message.data.b) {
            // A text of 45 characters comes as 20, 20 and 5 plus the NUL. The rest of the last
            // piece is padding, and `text` dangles after the erase, so the loop must stop here.
            if (c == '\0') {
                messages_.push_back(text);
                partial_.erase(message.window);
                break;
            }
            text += c;
        }
    }
}

std::vector<std::string> StartupMessages::waitFor(std::size_t count, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Drained before polling, because events Xlib has already buffered would not make the
        // socket readable. A wake-up may bring only part of a message, hence the loop with the
        // time left. The count includes messages returned by earlier calls.
        read();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (messages_.size() >= count || left.count() <= 0) return messages_;
        pollfd descriptor{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&descriptor, 1, static_cast<int>(left.count()));
    }
}

}  // namespace qelvan::testing
