/*
 * Takes one activation request for this process from the session directory and remembers its text,
 * so that the same request is not acted on again while the file stays in place. The file is read
 * within a bound and its bytes are checked as text before the bridge's state changes, so a
 * rejected file leaves the last token as it was. The caller's errno is preserved.
 */
#include "dockbridge/activation_request.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace qelvan::dockbridge {

bool isRequestText(const char* bytes, std::size_t length) noexcept {
    const auto* at = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = at + length;
    while (at < end) {
        unsigned char lead = *at++;
        if (lead == 0) return false;
        if (lead < 0x80) continue;
        std::size_t more;
        unsigned int value;
        // C0 and C1 could only begin overlong two-byte forms, so they are refused with the other
        // bad leads and the range check below needs no two-byte case.
        if (lead >= 0xC2 && lead <= 0xDF) {
            more = 1;
            value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            more = 2;
            value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            more = 3;
            value = lead & 0x07;
        } else {
            return false;
        }
        if (static_cast<std::size_t>(end - at) < more) return false;
        for (std::size_t i = 0; i < more; ++i) {
            if ((at[i] & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82 and ends
            // as 0x20AC.
            value = (value << 6) | (at[i] & 0x3F);
        }
        at += more;
        // Overlong forms, surrogates and values past U+10FFFF are not text.
        if ((more == 2 && value < 0x800) || (more == 3 && value < 0x10000) || value > 0x10FFFF ||
            (value >= 0xD800 && value <= 0xDFFF))
            return false;
    }
    return true;
}

bool takeNewActivationRequest(BridgeState& state) noexcept {
    if (state.sessionFd < 0) return false;
    int saved = errno;
    char name[40];
    std::snprintf(name, sizeof name, "activate-%d.request", static_cast<int>(state.pid));
    // O_NONBLOCK: a FIFO put under the name must not stop the bridge's thread.
    int fd = ::openat(state.sessionFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        errno = saved;
        return false;
    }
    // The spare byte lets a 257th byte be seen, which tells a full-length request from one that is
    // too long.
    char text[kRequestLimit + 1];
    std::size_t length = 0;
    struct stat status;
    bool readable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
                    status.st_size <= static_cast<off_t>(kRequestLimit);
    while (readable && length < sizeof text) {
        ssize_t got = ::read(fd, text + length, sizeof text - length);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) readable = false;
        if (got <= 0) break;
        length += static_cast<std::size_t>(got);
    }
    ::close(fd);
    errno = saved;
    // The file may have grown after fstat: anything past the limit is no request either.
    if (!readable || length == 0 || length > kRequestLimit || !isRequestText(text, length)) return false;
    // Just the latest token is kept, so A, B, A counts as three new requests. Comparing lengths
    // first keeps memcmp within the stored text.
    if (state.hasRestoreToken && length == state.lastRestoreTokenLength &&
        std::memcmp(text, state.lastRestoreToken, length) == 0)
        return false;
    std::memcpy(state.lastRestoreToken, text, length);
    state.lastRestoreToken[length] = '\0';
    state.lastRestoreTokenLength = length;
    state.hasRestoreToken = true;
    return true;
}

}  // namespace qelvan::dockbridge
