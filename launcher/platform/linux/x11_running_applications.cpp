/*
 * Finds the process ids that own client windows on an X display, asking the server afresh on each
 * call. A lookup opens its own connection, walks the client windows of every screen and gathers
 * their pids in one set, so a process with several windows appears once. With no display name, or
 * one that cannot be reached, there are no screens to walk and the set is empty.
 */
#include <climits>
#include <cstdlib>
#include <unordered_set>
#include <utility>

#include "platform/linux/x11_client_windows.h"
#include "platform/linux/xcb_connection.h"
#include "platform/running_applications.h"

namespace qelvan {

namespace {

// A process with a managed client window is an application, whether that window is shown,
// iconified or on another workspace: the question the dock bridge answers for its own process.
class X11RunningApplications final : public RunningApplications {
public:
    explicit X11RunningApplications(std::optional<std::string> displayName)
        : displayName_(std::move(displayName)) {}

    std::unordered_set<pid_t> applicationPIDs() const override {
        std::unordered_set<pid_t> applications;
        if (!displayName_) return applications;
        x11::XcbConnection connection(*displayName_);
        for (const auto& screen : connection.screens()) {
            x11::visitClientWindows(
                connection.get(), screen.root, screen.atoms, {},
                [](void* context, const x11::ClientWindow& window) {
                    // The id is unsigned here but pid_t is signed: 4294967295 would be stored as
                    // -1, so ids above INT_MAX are dropped.
                    if (window.pid <= static_cast<std::uint32_t>(INT_MAX))
                        static_cast<std::unordered_set<pid_t>*>(context)->insert(static_cast<pid_t>(window.pid));
                },
                &applications);
        }
        return applications;
    }

private:
    std::optional<std::string> displayName_;
};

}  // namespace

std::unique_ptr<RunningApplications> makeRunningApplications(std::optional<std::string> displayName) {
    // xcb falls back to DISPLAY when given an empty name, so an empty name is turned into no
    // display at all.
    if (displayName && displayName->empty()) displayName.reset();
    return std::make_unique<X11RunningApplications>(std::move(displayName));
}

std::unique_ptr<RunningApplications> makeRunningApplications() {
    const char* display = std::getenv("DISPLAY");
    return makeRunningApplications(display ? std::optional<std::string>(display) : std::nullopt);
}

}  // namespace qelvan
