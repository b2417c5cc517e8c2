/*
 * Answers whether the launcher's session still stands by probing its directory and parent process
 * afresh on each call, keeping no state and putting errno back after the system calls.
 */
#include "dockbridge/session_liveness.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qelvan::dockbridge {

namespace {

bool parentExists(std::int32_t parentPID) noexcept {
    int saved = errno;
    bool exists = ::kill(parentPID, 0) == 0 || errno == EPERM;
    errno = saved;
    return exists;
}

bool directoryExists(const char* path) noexcept {
    int saved = errno;
    struct stat status;
    bool exists = ::stat(path, &status) == 0;
    errno = saved;
    return exists;
}

}  // namespace

// The range test must come first: kill with 0 or a negative number addresses process groups, so
// the probe would not ask about one parent.
bool sessionIsLive(const char* sessionDirectory, std::int32_t parentPID) noexcept {
    return parentPID >= 2 && directoryExists(sessionDirectory) && parentExists(parentPID);
}

bool sessionIsUsableAtLoad(const char* sessionDirectory, std::int32_t parentPID) noexcept {
    if (sessionDirectory == nullptr || sessionDirectory[0] == '\0') return false;
    if (!sessionIsLive(sessionDirectory, parentPID)) return false;
    int saved = errno;
    bool writable = ::access(sessionDirectory, W_OK) == 0;
    errno = saved;
    return writable;
}

}  // namespace qelvan::dockbridge
