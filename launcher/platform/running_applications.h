#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

namespace qelvan {

// What the desktop knows as running applications.
class RunningApplications {
public:
    virtual ~RunningApplications() = default;
    // True when `pid` is an application the user can see: it owns a managed top-level window
    // (the desktop's "regular or accessory" applications). False for windowless processes,
    // for processes whose windows are all hidden helpers, and whenever there is no desktop
    // to ask. Safe to call from several threads at once.
    virtual bool isApplication(pid_t pid) const = 0;
};

// The applications of the X display named by DISPLAY at the time of the call; without
// DISPLAY, every answer is false.
std::unique_ptr<RunningApplications> makeRunningApplications();

// The applications of the named X display (":N"); absent means no display at all. A display
// that cannot be reached answers false.
std::unique_ptr<RunningApplications> makeRunningApplications(std::optional<std::string> displayName);

}  // namespace qelvan
