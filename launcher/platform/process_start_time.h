#pragma once

#include <cstdint>
#include <optional>

namespace qelvan {

// When a process started, as seconds and microseconds since 1970.
struct ProcessStartTime {
    std::uint64_t seconds = 0;
    std::uint64_t microseconds = 0;
    bool operator==(const ProcessStartTime&) const = default;
};

// The start time of `pid`, derived only from what the kernel recorded: the boot time of
// /proc/stat (whole seconds) plus the start ticks of /proc/PID/stat. Every process that asks
// about the same pid gets the same numbers at every call, which is what lets the dock bridge
// (inside a Wine process) and the launcher compare them. Absent when the process has gone or
// its entries cannot be read. Never throws and allocates nothing, so that the dock bridge can
// call it inside any host process.
std::optional<ProcessStartTime> processStartTime(std::int32_t pid) noexcept;
// The same from the zero-terminated text of /proc/PID/stat that the caller has read already.
std::optional<ProcessStartTime> processStartTimeFromStat(const char* stat) noexcept;

}  // namespace qelvan
