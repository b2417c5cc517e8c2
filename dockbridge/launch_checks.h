#pragma once

#include <cstddef>
#include <cstdint>

namespace qelvan::dockbridge {

// The bridge wakes up only in the engine's loader: a process whose executable's last path
// component is exactly "wine" or "wine64". Every other process that inherits the preload (the
// Wine server above all) is left alone.
bool isWineLoader(const char* executablePath) noexcept;

// "QELVANSTUDIO_DOCK_PARENT": a decimal integer, 0 when absent, not a number or out of range.
std::int32_t parentFromText(const char* text) noexcept;

// "QELVANSTUDIO_DOCK_TRACK": the launcher writes "1" or "0". Read the way the platform reads a
// boolean from text: after leading blanks and an optional sign and zeros, "Y", "y", "T", "t" or
// a digit 1-9 is true; everything else, and absence, is false.
bool booleanFromText(const char* text) noexcept;

struct ArgumentRoles {
    bool client = false;      // an argument names the client or its updater
    bool mainClient = false;  // an argument names the client's main executable
};

// Finds the roles in the process's arguments as /proc/self/cmdline holds them (each argument
// ends with a NUL), fed in pieces of any size, without allocating: only the last path
// component of each argument matters, with backslashes counting as slashes and letters compared
// without case.
class ArgumentScanner {
public:
    void feed(const char* bytes, std::size_t length) noexcept;
    // Ends the last argument when it had no NUL of its own.
    ArgumentRoles finish() noexcept;

private:
    static constexpr std::size_t kLongestName = 16;  // "qelvanstudio.exe"
    struct Component {
        char text[kLongestName] = {};
        std::size_t length = 0;
        bool tooLong = false;
    };
    void endArgument() noexcept;

    Component current_;
    Component previous_;  // the component before a trailing slash
    bool pending_ = false;
    ArgumentRoles roles_;
};

// The roles of this process, from /proc/self/cmdline; none when it cannot be read.
ArgumentRoles ownArgumentRoles() noexcept;

}  // namespace qelvan::dockbridge
