#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/dock_session.h"

namespace qelvan {

// Whether the client session has ended: sticky sight of a client, and since when the session
// has been empty.
struct DockLifetime {
    bool sawClient = false;
    std::optional<double> emptySince;
};

// The refresh loop's reading of the session's children, tick by tick: when the launch is
// ready, and when the session is over (the updater has exited and no child has been seen for
// the grace period: short after a client, longer when none ever came).
class ClientLifetime {
public:
    static constexpr double kReadinessLimit = 60.0;
    static constexpr double kGraceAfterClient = 0.15;
    static constexpr double kGraceWithoutClient = 3.0;

    struct Reading {
        // The log line of a changed set of children.
        std::optional<std::string> changedChildren;
        // A child has a window: the launch is ready.
        bool windowReady = false;
        // No window within the readiness limit since readiness timing began.
        bool readinessLimitReached = false;
        // The session is over.
        bool over = false;
    };

    // The readiness limit counts from `now`.
    void startReadinessTiming(double now) { readinessSince_ = now; }
    // One tick. `clientStarted`: the updater runs (the client start has returned);
    // `updaterExited`: its end has been reported; `updaterPID`: its process, whose window does
    // not make it a client.
    Reading observe(const std::vector<DockChild>& children, double now, bool clientStarted, bool updaterExited,
                    std::optional<std::int32_t> updaterPID);
    const DockLifetime& lifetime() const { return lifetime_; }

private:
    std::set<std::int32_t> lastPIDs_;
    DockLifetime lifetime_;
    std::optional<double> readinessSince_;
};

}  // namespace qelvan
