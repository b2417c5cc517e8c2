/*
 * Turns the executable path, environment texts and command line of a process into plain values;
 * malformed input gives 0, false or no role instead of an error. The command line goes through a
 * scanner in blocks: the component being read, the one before it and the pending flag outlive each
 * feed, so an argument may be split anywhere between two reads. Roles add up over the arguments,
 * and finish must come last.
 */
#include "dockbridge/launch_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace qelvan::dockbridge {

bool isWineLoader(const char* executablePath) noexcept {
    if (executablePath == nullptr) return false;
    const char* slash = std::strrchr(executablePath, '/');
    // The whole last component must match, in lower case: "/usr/bin/wine64" passes, "wine64-tool"
    // does not.
    const char* name = slash == nullptr ? executablePath : slash + 1;
    return std::strcmp(name, "wine") == 0 || std::strcmp(name, "wine64") == 0;
}

std::int32_t parentFromText(const char* text) noexcept {
    if (text == nullptr) return 0;
    const char* at = text;
    while (*at == ' ' || *at == '\t') ++at;
    bool negative = false;
    if (*at == '+' || *at == '-') negative = *at++ == '-';
    if (*at < '0' || *at > '9') return 0;
    long long value = 0;
    while (*at >= '0' && *at <= '9') {
        value = value * 10 + (*at++ - '0');
        // Checking after each digit keeps value far from overflow. 2147483648 passes here because
        // "-2147483648" is valid; without the minus sign the range check below refuses it.
        if (value > static_cast<long long>(INT32_MAX) + 1) return 0;
    }
    if (*at != '\0') return 0;
    if (negative) value = -value;
    if (value < INT32_MIN || value > INT32_MAX) return 0;
    return static_cast<std::int32_t>(value);
}

bool booleanFromText(const char* text) noexcept {
    if (text == nullptr) return false;
    const char* at = text;
    while (*at == ' ' || *at == '\t' || *at == '\n') ++at;
    if (*at == '+' || *at == '-') ++at;
    while (*at == '0') ++at;
    // One character decides: "007" gives '7' and is true, "0" leaves the terminator and is false,
    // "-0yes" is true.
    char first = *at;
    return first == 'Y' || first == 'y' || first == 'T' || first == 't' || (first >= '1' && first <= '9');
}

void ArgumentScanner::feed(const char* bytes, std::size_t length) noexcept {
    for (std::size_t i = 0; i < length; ++i) {
        char c = bytes[i];
        if (c == '\0') {
            endArgument();
            continue;
        }
        pending_ = true;
        if (c == '/' || c == '\\') {
            // An empty component, as between doubled separators, must not replace the last name
            // seen.
            if (current_.length > 0 || current_.tooLong) previous_ = current_;
            current_ = Component{};
            continue;
        }
        if (current_.length == kLongestName) {
            // The flag keeps a cut-off name from matching by its first characters.
            current_.tooLong = true;
            continue;
        }
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        current_.text[current_.length++] = c;
    }
}

void ArgumentScanner::endArgument() noexcept {
    // A trailing separator does not make the last component empty: "C:\Dir\app.exe\" names
    // "app.exe", as the platform's last-path-component rule has it.
    const Component& name = (current_.length > 0 || current_.tooLong) ? current_ : previous_;
    auto is = [&name](const char* wanted) {
        std::size_t length = std::strlen(wanted);
        return !name.tooLong && name.length == length && std::memcmp(name.text, wanted, length) == 0;
    };
    if (is("qelvanstudio.exe")) {
        roles_.client = true;
        roles_.mainClient = true;
    } else if (is("autoupdate.exe")) {
        roles_.client = true;
    }
    current_ = Component{};
    previous_ = Component{};
    pending_ = false;
}

ArgumentRoles ArgumentScanner::finish() noexcept {
    // Input that ends without a NUL still has its last argument judged; after a NUL nothing is
    // pending.
    if (pending_) endArgument();
    return roles_;
}

ArgumentRoles ownArgumentRoles() noexcept {
    ArgumentScanner scanner;
    int fd = ::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        scanner.feed(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return scanner.finish();
}

}  // namespace qelvan::dockbridge
