#pragma once

#include <string>
#include <string_view>

namespace qelvan::utf8 {

// `bytes` as valid UTF-8: each maximal ill-formed subsequence becomes U+FFFD, the way the
// platform's own byte-to-text decoding treats texts other processes hand over.
std::string repaired(std::string_view bytes);

}  // namespace qelvan::utf8
