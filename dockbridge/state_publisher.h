#pragma once

#include <cstddef>

#include "dockbridge/bridge_state.h"

namespace qelvan::dockbridge {

// The state object as one line of compact JSON, keys in a fixed order; its length, or 0 when it
// does not fit `capacity`.
std::size_t formatState(const BridgeState& state, std::uint64_t startSeconds, std::uint64_t startMicroseconds,
                        bool usableWindow, char* text, std::size_t capacity) noexcept;

// Writes "<pid>.json" in the session directory when the process reports at all (enabled,
// tracked, and wanting the Dock or running the client or its updater) and the state differs
// from the last one written. The file is replaced atomically; only a complete write counts as
// published, so a failed one is tried again on the next call.
void publishState(BridgeState& state, bool usableWindow) noexcept;

// Replaces `name` inside the directory `directoryFd` with `text`: a temporary file of our own
// is created beside it (never through a link), written and renamed over the name. False on any
// failure, with the temporary file removed.
bool replaceFileAtomically(int directoryFd, const char* name, const char* temporaryName, const char* text,
                           std::size_t length) noexcept;

}  // namespace qelvan::dockbridge
