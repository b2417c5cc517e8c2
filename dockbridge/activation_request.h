#pragma once

#include <cstddef>

#include "dockbridge/bridge_state.h"

namespace qelvan::dockbridge {

// Reads "activate-<pid>.request" from the session directory. True when it holds a request not
// acted on yet: UTF-8 text without NUL, not empty, at most kRequestLimit bytes, and different
// from the last token acted on, which it then becomes. A link, anything but a regular file, an
// oversized or unreadable file is no request; reading never blocks.
bool takeNewActivationRequest(BridgeState& state) noexcept;

// Well-formed UTF-8 without NUL.
bool isRequestText(const char* bytes, std::size_t length) noexcept;

}  // namespace qelvan::dockbridge
