#include <climits>
#include <cstdlib>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/linux/x11_connection.h"
#include "platform/running_applications.h"

#include <X11/Xatom.h>

namespace qelvan {

namespace {

using x11::cardinals;

// The windows a user may see as an application's: the root's children (no window manager, or
// one that does not reparent) and the client list a window manager publishes.
std::vector<Window> topLevelWindows(Display* display, Window root) {
    std::vector<Window> windows;
    Window rootReturn = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) != 0) {
        windows.assign(children, children + count);
        if (children != nullptr) XFree(children);
    }
    Atom clientList = XInternAtom(display, "_NET_CLIENT_LIST", True);
    if (clientList != None) {
        for (unsigned long window : cardinals(display, root, clientList, XA_WINDOW))
            windows.push_back(static_cast<Window>(window));
    }
    return windows;
}

bool isManagedAndShown(Display* display, Window window) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    return attributes.map_state == IsViewable && !attributes.override_redirect;
}

class X11RunningApplications final : public RunningApplications {
public:
    explicit X11RunningApplications(std::optional<std::string> displayName)
        : displayName_(std::move(displayName)) {}

    std::unordered_set<pid_t> applicationPIDs() const override {
        std::unordered_set<pid_t> applications;
        if (!displayName_) return applications;
        x11::Connection connection(*displayName_);
        Display* display = connection.get();
        if (display == nullptr) return applications;
        // Without the atom no window has ever carried a process identifier.
        Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
        if (pidAtom == None) return applications;

        std::unordered_set<Window> seen;
        for (int screen = 0; screen < ScreenCount(display); ++screen) {
            for (Window window : topLevelWindows(display, RootWindow(display, screen))) {
                if (!seen.insert(window).second) continue;
                auto owner = cardinals(display, window, pidAtom, XA_CARDINAL);
                if (owner.size() != 1 || owner[0] == 0 || owner[0] > static_cast<unsigned long>(INT_MAX)) continue;
                const auto pid = static_cast<pid_t>(owner[0]);
                if (applications.count(pid) == 0 && isManagedAndShown(display, window)) applications.insert(pid);
            }
        }
        return applications;
    }

private:
    std::optional<std::string> displayName_;
};

}  // namespace

std::unique_ptr<RunningApplications> makeRunningApplications(std::optional<std::string> displayName) {
    if (displayName && displayName->empty()) displayName.reset();
    return std::make_unique<X11RunningApplications>(std::move(displayName));
}

std::unique_ptr<RunningApplications> makeRunningApplications() {
    const char* display = std::getenv("DISPLAY");
    return makeRunningApplications(display ? std::optional<std::string>(display) : std::nullopt);
}

}  // namespace qelvan
