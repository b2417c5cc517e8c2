#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "platform/application_windows.h"
#include "platform/linux/x11_connection.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace qelvan {

namespace {

using x11::cardinals;

// Source indication of a request made on the user's behalf (a pager's), which window managers
// honour whatever their focus-stealing rules.
constexpr long userSource = 2;

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

bool ownedBy(Display* display, Window window, pid_t pid) {
    auto owner = cardinals(display, window, atom(display, "_NET_WM_PID"), XA_CARDINAL);
    return owner.size() == 1 && owner[0] == static_cast<unsigned long>(pid);
}

// A window manager's client list holds exactly the windows it manages, iconified ones included
// (the stacking list in stacking order). Without one, the root's shown ordinary children are
// what the user sees.
std::vector<Window> managedWindows(Display* display, Window root) {
    for (const char* name : {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST"}) {
        auto listed = cardinals(display, root, atom(display, name), XA_WINDOW);
        if (!listed.empty()) return {listed.begin(), listed.end()};
    }
    std::vector<Window> windows;
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return windows;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable &&
            !attributes.override_redirect)
            windows.push_back(children[i]);
    }
    if (children != nullptr) XFree(children);
    return windows;
}

std::vector<Window> windowsOwnedBy(Display* display, pid_t pid) {
    std::vector<Window> owned;
    if (pid <= 0) return owned;
    for (int screen = 0; screen < ScreenCount(display); ++screen)
        for (Window window : managedWindows(display, RootWindow(display, screen)))
            if (ownedBy(display, window, pid)) owned.push_back(window);
    return owned;
}

bool windowManagerSupports(Display* display, Window root, const char* name) {
    auto supported = cardinals(display, root, atom(display, "_NET_SUPPORTED"), XA_ATOM);
    return std::find(supported.begin(), supported.end(), atom(display, name)) != supported.end();
}

bool speaksProtocol(Display* display, Window window, Atom protocol) {
    Atom* protocols = nullptr;
    int count = 0;
    if (XGetWMProtocols(display, window, &protocols, &count) == 0) return false;
    bool found = std::find(protocols, protocols + count, protocol) != protocols + count;
    XFree(protocols);
    return found;
}

void sendToRoot(Display* display, Window root, Window window, const char* type, long source) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = atom(display, type);
    event.xclient.format = 32;
    if (std::string_view(type) == "_NET_ACTIVE_WINDOW") {
        event.xclient.data.l[0] = source;
        event.xclient.data.l[1] = CurrentTime;
    } else {
        event.xclient.data.l[0] = CurrentTime;
        event.xclient.data.l[1] = source;
    }
    XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
}

Window rootOf(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return None;
    return attributes.root;
}

class X11ApplicationWindows final : public ApplicationWindows {
public:
    explicit X11ApplicationWindows(std::optional<std::string> displayName) : displayName_(std::move(displayName)) {}

    std::vector<WindowId> windowsOf(pid_t pid) const override {
        if (!displayName_) return {};
        x11::Connection connection(*displayName_);
        if (connection.get() == nullptr) return {};
        auto windows = windowsOwnedBy(connection.get(), pid);
        return {windows.begin(), windows.end()};
    }

    bool activate(pid_t pid) const override {
        if (!displayName_) return false;
        x11::Connection connection(*displayName_);
        Display* display = connection.get();
        if (display == nullptr) return false;
        bool asked = false;
        for (Window window : windowsOwnedBy(display, pid)) {
            Window root = rootOf(display, window);
            if (root == None) continue;
            // Mapping an iconified client window takes it back to the normal state; a window
            // manager that de-iconifies on activation does the same again, harmlessly.
            XMapRaised(display, window);
            sendToRoot(display, root, window, "_NET_ACTIVE_WINDOW", userSource);
            asked = true;
        }
        // Delivered before the connection closes.
        XSync(display, False);
        return asked;
    }

    bool closeWindows(pid_t pid) const override {
        if (!displayName_) return false;
        x11::Connection connection(*displayName_);
        Display* display = connection.get();
        if (display == nullptr) return false;
        const Atom protocols = atom(display, "WM_PROTOCOLS");
        const Atom deleteWindow = atom(display, "WM_DELETE_WINDOW");
        bool asked = false;
        for (Window window : windowsOwnedBy(display, pid)) {
            Window root = rootOf(display, window);
            if (root == None) continue;
            // A window manager kills the client of a window that cannot be asked (openbox
            // does), so only windows that speak the protocol are closed at all.
            if (!speaksProtocol(display, window, deleteWindow)) continue;
            if (windowManagerSupports(display, root, "_NET_CLOSE_WINDOW")) {
                sendToRoot(display, root, window, "_NET_CLOSE_WINDOW", userSource);
                asked = true;
            } else {
                XEvent event{};
                event.xclient.type = ClientMessage;
                event.xclient.window = window;
                event.xclient.message_type = protocols;
                event.xclient.format = 32;
                event.xclient.data.l[0] = static_cast<long>(deleteWindow);
                event.xclient.data.l[1] = CurrentTime;
                XSendEvent(display, window, False, NoEventMask, &event);
                asked = true;
            }
        }
        XSync(display, False);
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
