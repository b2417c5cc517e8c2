#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_set>

namespace qelvan {

// What the desktop knows as running applications.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // The processes that are applications the user has: each owns a top-level window the
    // window manager manages, shown, iconified or on another workspace (the desktop's "regular
    // or accessory" applications; a minimised application still runs). Windowless processes
    // and processes whose windows are all hidden helpers are not among them; without a desktop
    // to ask, nothing is. One look at the desktop per call, so a caller asking about many
    // processes asks once. Safe to call from several threads at once.
    virtual std::unordered_set<pid_t> applicationPIDs() const = 0;

    // Whether `pid` is one of applicationPIDs().
    bool isApplication(pid_t pid) const { return pid > 0 && applicationPIDs().count(pid) > 0; }
};

// The applications of the X display named by DISPLAY at the time of the call; without
// DISPLAY, every answer is false.
std::unique_ptr<RunningApplications> makeRunningApplications();

// The applications of the named X display (":N"); absent means no display at all. A display
// that cannot be reached answers false.
std::unique_ptr<RunningApplications> makeRunningApplications(std::optional<std::string> displayName);

}  // namespace qelvan
