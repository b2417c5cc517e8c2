#pragma once

#include "dockbridge/bridge_state.h"

namespace qelvan::dockbridge {

enum class TickOutcome {
    sessionOver,  // the launcher or its session directory is gone; `enabled` is now false
    idle,         // nothing for the window side to do
    restore,      // a new activation request: bring the process's windows forward
};

// The file side of one watchdog tick: the session check, publishState, and the activation
// request while the process wants the Dock. The window side acts on the outcome.
TickOutcome watchdogFileWork(BridgeState& state, bool usableWindow) noexcept;

}  // namespace qelvan::dockbridge
