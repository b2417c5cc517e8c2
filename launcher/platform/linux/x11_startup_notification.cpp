#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/linux/x11_connection.h"
#include "platform/startup_notification.h"

namespace qelvan {

namespace {

// The freedesktop start-up notification protocol on X: the message, its terminating zero
// included, in client messages of 20 bytes to the root window, the first of type
// _NET_STARTUP_INFO_BEGIN and the rest _NET_STARTUP_INFO, all naming one window of the sender's.
class X11StartupNotification final : public StartupNotification {
public:
    X11StartupNotification(std::optional<std::string> displayName, std::optional<std::string> id)
        : displayName_(std::move(displayName)), id_(std::move(id)) {}

    void complete() override {
        std::optional<std::string> id = std::exchange(id_, std::nullopt);
        if (!id || !displayName_) return;
        x11::Connection connection(*displayName_);
        Display* display = connection.get();
        if (display == nullptr) return;
        const Window root = DefaultRootWindow(display);
        const Window sender = XCreateSimpleWindow(display, root, -100, -100, 1, 1, 0, 0, 0);
        const Atom begin = XInternAtom(display, "_NET_STARTUP_INFO_BEGIN", False);
        const Atom more = XInternAtom(display, "_NET_STARTUP_INFO", False);
        const std::string message = startupRemoveMessage(*id);
        const std::size_t length = message.size() + 1;
        for (std::size_t at = 0; at < length; at += 20) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = sender;
            event.xclient.message_type = at == 0 ? begin : more;
            event.xclient.format = 8;
            std::memcpy(event.xclient.data.b, message.c_str() + at, std::min<std::size_t>(20, length - at));
            XSendEvent(display, root, False, PropertyChangeMask, &event);
        }
        XDestroyWindow(display, sender);
        // Delivered before the connection closes.
        XSync(display, False);
    }

private:
    std::optional<std::string> displayName_;
    std::optional<std::string> id_;
};

}  // namespace

std::unique_ptr<StartupNotification> takeStartupNotification(std::optional<std::string> displayName) {
    std::optional<std::string> id;
    if (const char* value = std::getenv("DESKTOP_STARTUP_ID"); value != nullptr && *value != '\0') id = value;
    ::unsetenv("DESKTOP_STARTUP_ID");
    if (displayName && displayName->empty()) displayName.reset();
    return std::make_unique<X11StartupNotification>(std::move(displayName), std::move(id));
}

}  // namespace qelvan
