#include "dockbridge/state_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/process_start_time.h"

namespace qelvan::dockbridge {

namespace {

bool writeAll(int fd, const char* text, std::size_t length) noexcept {
    while (length > 0) {
        ssize_t wrote = ::write(fd, text, length);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return false;
        text += wrote;
        length -= static_cast<std::size_t>(wrote);
    }
    return true;
}

int createExclusive(int directoryFd, const char* name) noexcept {
    return ::openat(directoryFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
}

}  // namespace

std::size_t formatState(const BridgeState& state, std::uint64_t startSeconds, std::uint64_t startMicroseconds,
                        bool usableWindow, char* text, std::size_t capacity) noexcept {
    // Microseconds are finer than anything the launcher compares; a zero stays "0", as never.
    char active[48];
    if (state.lastActive == 0)
        std::snprintf(active, sizeof active, "0");
    else
        std::snprintf(active, sizeof active, "%.6f", state.lastActive);
    int length = std::snprintf(text, capacity,
                               "{\"pid\":%" PRId32 ",\"startSec\":%" PRIu64 ",\"startUsec\":%" PRIu64
                               ",\"gui\":%s,\"active\":%s,\"window\":%s,\"mainClient\":%s}",
                               state.pid, startSeconds, startMicroseconds, state.wantsDock ? "true" : "false",
                               active, usableWindow ? "true" : "false", state.isMainClient ? "true" : "false");
    if (length <= 0 || static_cast<std::size_t>(length) >= capacity) return 0;
    return static_cast<std::size_t>(length);
}

bool replaceFileAtomically(int directoryFd, const char* name, const char* temporaryName, const char* text,
                           std::size_t length) noexcept {
    if (directoryFd < 0) return false;
    int saved = errno;
    int fd = createExclusive(directoryFd, temporaryName);
    if (fd < 0 && errno == EEXIST) {
        // Only this thread of this process ever uses the name (it carries the pid): what is
        // there is left over from a write that was cut short, or from an earlier process that
        // had the same pid.
        ::unlinkat(directoryFd, temporaryName, 0);
        fd = createExclusive(directoryFd, temporaryName);
    }
    bool done = false;
    if (fd >= 0) {
        bool written = writeAll(fd, text, length);
        bool closed = ::close(fd) == 0;
        done = written && closed && ::renameat(directoryFd, temporaryName, directoryFd, name) == 0;
        if (!done) ::unlinkat(directoryFd, temporaryName, 0);
    }
    errno = saved;
    return done;
}

void publishState(BridgeState& state, bool usableWindow) noexcept {
    if (!state.enabled || !state.track || !(state.wantsDock || state.hasClientRole)) return;
    auto start = processStartTime(state.pid);
    if (!start) return;
    char text[kStateTextLimit];
    std::size_t length = formatState(state, start->seconds, start->microseconds, usableWindow, text, sizeof text);
    if (length == 0) return;
    if (length == state.lastPublishedLength && std::memcmp(text, state.lastPublished, length) == 0) return;

    char name[32], temporaryName[40];
    std::snprintf(name, sizeof name, "%d.json", static_cast<int>(state.pid));
    // Hidden, and with an extension of its own, so that no reader of the directory takes it
    // for a state file or a dialog request.
    std::snprintf(temporaryName, sizeof temporaryName, ".%d.json.tmp", static_cast<int>(state.pid));
    if (!replaceFileAtomically(state.sessionFd, name, temporaryName, text, length)) return;
    std::memcpy(state.lastPublished, text, length);
    state.lastPublishedLength = length;
}

}  // namespace qelvan::dockbridge
