/*
 * Does one tick's file work in order, stopping before any publishing once the session is over.
 */
#include "dockbridge/watchdog_tick.h"

#include "dockbridge/activation_request.h"
#include "dockbridge/session_liveness.h"
#include "dockbridge/state_publisher.h"

namespace qelvan::dockbridge {

TickOutcome watchdogFileWork(BridgeState& state, bool usableWindow) noexcept {
    if (!sessionIsLive(state.sessionDirectory, state.parentPID)) {
        state.enabled = false;
        return TickOutcome::sessionOver;
    }
    // Comes before the wantsDock test because a process with only a client role is reported too.
    publishState(state, usableWindow);
    if (!state.wantsDock) return TickOutcome::idle;
    return takeNewActivationRequest(state) ? TickOutcome::restore : TickOutcome::idle;
}

}  // namespace qelvan::dockbridge
