#pragma once

#include <string>
#include <vector>

namespace qelvan {

// ["a", "b"] with every argument quoted and backslashes, quotes and control characters
// escaped, as the launch log shows an argument list.
std::string argumentListText(const std::vector<std::string>& arguments);

// `text` with every occurrence of `home` replaced by "<HOME>".
std::string hidingHome(std::string text, const std::string& home);

}  // namespace qelvan
