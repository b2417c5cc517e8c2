#pragma once

#include <cstdint>
#include <optional>

namespace qelvan {

// When a process started, as seconds and microseconds since the system booted (the clock
// CLOCK_BOOTTIME reads, which counts suspended time too).
struct ProcessStartTime {
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
    bool operator==(const ProcessStartTime&) const = default;
};

// The start time of `pid` exactly as the kernel recorded it: the start ticks of /proc/PID/stat,
// counted from boot. Nothing else goes into it, so it never moves: every process that asks
// about the same pid gets the same numbers at every call, whatever the wall clock does meanwhile
// (the boot moment of /proc/stat is derived from the wall clock and moves with each step of it).
// That is what lets the dock bridge (inside a Wine process) and the launcher compare them.
// Absent when the process has gone or its entry cannot be read. Never throws and allocates
// nothing, so that the dock bridge can call it inside any host process.
std::optional<ProcessStartTime> processStartTime(std::int32_t pid) noexcept;
// The same from the zero-terminated text of /proc/PID/stat that the caller has read already.
std::optional<ProcessStartTime> processStartTimeFromStat(const char* stat) noexcept;

}  // namespace qelvan
