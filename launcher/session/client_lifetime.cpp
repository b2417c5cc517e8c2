/*
 * Turns each tick's list of children into a reading: whether the set of processes changed, whether
 * the launch is ready and whether the session is over. Sight of a client is remembered across
 * ticks, while the empty period starts again whenever a child appears.
 */
#include "session/client_lifetime.h"

#include <algorithm>

#include "base/pid_list.h"

namespace qelvan {

ClientLifetime::Reading ClientLifetime::observe(const std::vector<DockChild>& children, double now,
                                                bool clientStarted, bool updaterExited,
                                                std::optional<std::int32_t> updaterPID) {
    Reading reading;
    std::set<std::int32_t> pids;
    for (const auto& child : children) pids.insert(child.pid);
    if (pids != lastPIDs_) {
        reading.changedChildren = "Dock session client PIDs: " + pidList(pids);
        lastPIDs_ = pids;
    }

    if (std::any_of(children.begin(), children.end(), [](const DockChild& c) { return c.hasWindow; }))
        reading.windowReady = true;
    else if (readinessSince_ && now - *readinessSince_ >= kReadinessLimit)
        reading.readinessLimitReached = true;

    // Until the client has started and the updater has exited, an empty list proves nothing, so
    // the grace period cannot begin.
    if (!clientStarted || !children.empty() || !updaterExited) {
        // The client itself counts, and any window but the updater's.
        auto isClient = [&](const DockChild& child) {
            return child.isMainClient || (child.hasWindow && child.pid != updaterPID);
        };
        if (clientStarted && std::any_of(children.begin(), children.end(), isClient)) lifetime_.sawClient = true;
        lifetime_.emptySince.reset();
        return reading;
    }
    // The first empty tick only sets the start. After a client, empty since 20.0 means over at the
    // first tick from 20.15 on; without one, from 23.0.
    if (!lifetime_.emptySince) lifetime_.emptySince = now;
    const double grace = lifetime_.sawClient ? kGraceAfterClient : kGraceWithoutClient;
    reading.over = now - *lifetime_.emptySince >= grace;
    return reading;
}

}  // namespace qelvan
