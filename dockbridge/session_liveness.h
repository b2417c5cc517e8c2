#pragma once

#include <cstdint>

namespace qelvan::dockbridge {

// Whether the launcher's session is still on: the parent identifier is at least 2, the session
// directory exists, and the parent process exists (a signal-0 probe that succeeds, or fails only
// because the process belongs to someone else).
bool sessionIsLive(const char* sessionDirectory, std::int32_t parentPID) noexcept;

// The load-time test: a non-empty directory, a parent of at least 2, the directory exists, the
// parent exists, and the directory is writable, checked in that order.
bool sessionIsUsableAtLoad(const char* sessionDirectory, std::int32_t parentPID) noexcept;

}  // namespace qelvan::dockbridge
