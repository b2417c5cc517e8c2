/*
 * Reads the clock and formats times as local time or UTC.
 */
#include "platform/clock.h"

namespace qelvan {

std::time_t currentTime() { return std::time(nullptr); }

std::string formatLocalTime(std::time_t time, const char* format) {
    std::tm parts{};
    ::localtime_r(&time, &parts);
    char text[64];
    // strftime returns the length written, or 0 when text and terminator exceed 64 bytes, which
    // gives an empty string.
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

std::string formatUniversalTime(std::time_t time, const char* format) {
    std::tm parts{};
    ::gmtime_r(&time, &parts);
    char text[64];
    return std::string(text, std::strftime(text, sizeof text, format, &parts));
}

}  // namespace qelvan
