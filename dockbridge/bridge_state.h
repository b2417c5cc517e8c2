#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvan::dockbridge {

// Longest activation request the bridge reads; a canonical UUID is 36 bytes.
inline constexpr std::size_t kRequestLimit = 256;
// Room for the compact state object: seven keys with their longest values.
inline constexpr std::size_t kStateTextLimit = 256;
inline constexpr std::size_t kPathLimit = 4096;

// Everything the bridge knows inside one process. The load-time initialiser fills the fixed
// part and hands the one instance to the bridge's thread, which is from then on its only user,
// so nothing here needs a lock.
struct BridgeState {
    // Fixed at load.
    char sessionDirectory[kPathLimit] = {};
    std::int32_t parentPID = 0;
    bool track = false;
    char iconPath[kPathLimit] = {};
    bool hasClientRole = false;
    bool isMainClient = false;
    std::int32_t pid = 0;
    // The session directory, opened once by the thread; every file is reached through it.
    int sessionFd = -1;

    // Changed by the thread.
    bool enabled = false;
    bool wantsDock = false;
    // Seconds since 2001-01-01 00:00:00 UTC when one of the process's windows last became the
    // active one; 0 when never.
    double lastActive = 0;
    char lastRestoreToken[kRequestLimit + 1] = {};
    std::size_t lastRestoreTokenLength = 0;
    bool hasRestoreToken = false;
    // The text of the last state file written successfully; length 0 when none was.
    char lastPublished[kStateTextLimit] = {};
    std::size_t lastPublishedLength = 0;
};

}  // namespace qelvan::dockbridge
