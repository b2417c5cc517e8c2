#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/application_windows.h"
#include "platform/linux/x11_client_windows.h"
#include "platform/linux/xcb_connection.h"

namespace qelvan {

namespace {

// Source indication of a request made on the user's behalf (a pager's), which window managers
// honour whatever their focus-stealing rules.
constexpr std::uint32_t kUserSource = 2;

struct OwnedWindow {
    xcb_window_t id = 0;
    xcb_window_t root = 0;
};

// The managed client windows of `pid` (the rule the dock bridge follows too), shown, iconified
// or on another workspace, bottom to top where the manager publishes its stacking order.
std::vector<OwnedWindow> windowsOwnedBy(const x11::XcbConnection& connection, pid_t pid) {
    struct Found {
        std::vector<OwnedWindow> windows;
        xcb_window_t root = 0;
    } found;
    if (pid <= 0) return found.windows;
    for (const auto& screen : connection.screens()) {
        found.root = screen.root;
        x11::ClientWindowQuery query;
        query.pid = static_cast<std::uint32_t>(pid);
        query.stackingOrder = true;
        x11::visitClientWindows(
            connection.get(), screen.root, screen.atoms, query,
            [](void* context, const x11::ClientWindow& window) {
                auto* into = static_cast<Found*>(context);
                into->windows.push_back({window.id, into->root});
            },
            &found);
    }
    return found.windows;
}

std::vector<xcb_atom_t> atomList(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1u << 16), nullptr);
    std::vector<xcb_atom_t> atoms;
    if (reply != nullptr && reply->type == XCB_ATOM_ATOM && reply->format == 32) {
        auto* items = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        atoms.assign(items, items + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return atoms;
}

bool holds(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
    return std::find(atoms.begin(), atoms.end(), atom) != atoms.end();
}

void sendMessage(xcb_connection_t* c, xcb_window_t destination, std::uint32_t mask, xcb_window_t window,
                 xcb_atom_t type, std::uint32_t first, std::uint32_t second) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    xcb_send_event(c, 0, destination, mask, reinterpret_cast<const char*>(&message));
}

constexpr std::uint32_t kToManager = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;

class X11ApplicationWindows final : public ApplicationWindows {
public:
    explicit X11ApplicationWindows(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

    std::vector<WindowId> windowsOf(pid_t pid) const override {
        if (!displayName_) return {};
        x11::XcbConnection connection(*displayName_);
        std::vector<WindowId> ids;
        for (const auto& window : windowsOwnedBy(connection, pid)) ids.push_back(window.id);
        return ids;
    }

    bool activate(pid_t pid) const override {
        if (!displayName_) return false;
        x11::XcbConnection connection(*displayName_);
        xcb_connection_t* c = connection.get();
        const xcb_atom_t activeWindow = connection.atom("_NET_ACTIVE_WINDOW");
        bool asked = false;
        for (const auto& window : windowsOwnedBy(connection, pid)) {
            // Mapping an iconified client window takes it back to the normal state (ICCCM), also
            // under a manager that does not de-iconify on activation; a manager that does
            // de-iconifies it again, harmlessly.
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c, window.id, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            xcb_map_window(c, window.id);
            sendMessage(c, window.root, kToManager, window.id, activeWindow, kUserSource, XCB_CURRENT_TIME);
            asked = true;
        }
        // Delivered before the connection closes.
        connection.sync();
        return asked;
    }

    bool closeWindows(pid_t pid) const override {
        if (!displayName_) return false;
        x11::XcbConnection connection(*displayName_);
        xcb_connection_t* c = connection.get();
        const xcb_atom_t protocols = connection.atom("WM_PROTOCOLS");
        const xcb_atom_t deleteWindow = connection.atom("WM_DELETE_WINDOW");
        const xcb_atom_t closeWindow = connection.atom("_NET_CLOSE_WINDOW");
        const xcb_atom_t supported = connection.atom("_NET_SUPPORTED");
        bool asked = false;
        for (const auto& window : windowsOwnedBy(connection, pid)) {
            // A window manager kills the client of a window that cannot be asked (openbox
            // does), so only windows that speak the protocol are closed at all.
            if (!holds(atomList(c, window.id, protocols), deleteWindow)) continue;
            if (holds(atomList(c, window.root, supported), closeWindow))
                sendMessage(c, window.root, kToManager, window.id, closeWindow, XCB_CURRENT_TIME, kUserSource);
            else
                sendMessage(c, window.id, XCB_EVENT_MASK_NO_EVENT, window.id, protocols, deleteWindow, XCB_CURRENT_TIME);
            asked = true;
        }
        connection.sync();
        return asked;
    }

private:
    std::optional<std::string> displayName_;
};

}  // namespace

std::unique_ptr<ApplicationWindows> makeApplicationWindows(std::optional<std::string> displayName) {
    if (displayName && displayName->empty()) displayName.reset();
    return std::make_unique<X11ApplicationWindows>(std::move(displayName));
}

std::unique_ptr<ApplicationWindows> makeApplicationWindows() {
    const char* display = std::getenv("DISPLAY");
    return makeApplicationWindows(display ? std::optional<std::string>(display) : std::nullopt);
}

}  // namespace qelvan
