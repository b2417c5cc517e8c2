#pragma once

#include <ctime>
#include <string>

namespace qelvan {

// The wall clock in whole seconds since 1970.
std::time_t currentTime();

// strftime(3) of `time` in the host's local time zone, and in UTC.
std::string formatLocalTime(std::time_t time, const char* format);
std::string formatUniversalTime(std::time_t time, const char* format);

}  // namespace qelvan
