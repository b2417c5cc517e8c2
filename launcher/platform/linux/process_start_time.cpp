// Shared with the dock bridge, which compiles this file into itself: plain system calls and
// fixed buffers only, no exceptions and no allocation.
#include "platform/process_start_time.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qelvan {

namespace {

// Reads up to size-1 bytes of a /proc file into `buffer`, zero-terminated. Returns the length
// read, or -1.
ssize_t readSmallEntry(const char* path, char* buffer, size_t size) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t used = 0;
    while (used + 1 < size) {
        ssize_t got = ::read(fd, buffer + used, size - 1 - used);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            ::close(fd);
            return -1;
        }
        if (got == 0) break;
        used += static_cast<size_t>(got);
    }
    ::close(fd);
    buffer[used] = '\0';
    return static_cast<ssize_t>(used);
}

bool parseUnsigned(const char* text, const char** end, std::uint64_t& value) {
    const char* at = text;
    std::uint64_t result = 0;
    if (*at < '0' || *at > '9') return false;
    while (*at >= '0' && *at <= '9') {
        std::uint64_t digit = static_cast<std::uint64_t>(*at - '0');
        if (result > (UINT64_MAX - digit) / 10) return false;
        result = result * 10 + digit;
        ++at;
    }
    value = result;
    if (end != nullptr) *end = at;
    return true;
}

}  // namespace

std::optional<ProcessStartTime> processStartTime(std::int32_t pid) noexcept {
    if (pid < 1) return std::nullopt;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    char stat[1024];
    if (readSmallEntry(path, stat, sizeof stat) <= 0) return std::nullopt;
    return processStartTimeFromStat(stat);
}

std::optional<ProcessStartTime> processStartTimeFromStat(const char* stat) noexcept {
    // Field 22 (starttime), counted after the command name's last ')', which may itself hold
    // spaces and parentheses.
    const char* at = std::strrchr(stat, ')');
    if (at == nullptr) return std::nullopt;
    ++at;
    for (int field = 2; field < 21; ++field) {
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != '\0') ++at;
        if (*at == '\0') return std::nullopt;
    }
    while (*at == ' ') ++at;
    std::uint64_t ticks = 0;
    if (!parseUnsigned(at, nullptr, ticks)) return std::nullopt;

    long perSecond = ::sysconf(_SC_CLK_TCK);
    if (perSecond <= 0) return std::nullopt;
    auto rate = static_cast<std::uint64_t>(perSecond);
    ProcessStartTime start;
    start.seconds = ticks / rate;
    start.microseconds = (ticks % rate) * 1000000 / rate;
    return start;
}

}  // namespace qelvan
