#pragma once

#include <string>
#include <string_view>

namespace qelvan {

// SHA-256 of the bytes as 64 lower-case hexadecimal characters.
std::string sha256Text(std::string_view bytes);

}  // namespace qelvan
