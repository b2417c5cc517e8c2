#pragma once

#include <filesystem>
#include <optional>
#include <string>

// The machine's own serial number, as its firmware reports it.
namespace qelvan::platformSerial {

// Where this platform publishes the serial.
std::filesystem::path defaultSource();

// The serial read from `source`, without the line end the platform adds; absent when the
// source cannot be read. The text is not checked in any other way.
std::optional<std::string> read(const std::filesystem::path& source = defaultSource());

}  // namespace qelvan::platformSerial
