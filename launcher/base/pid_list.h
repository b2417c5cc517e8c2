#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace qelvan {

// Process ids as the launch log writes them: "[12, 345]", in ascending order.
std::string pidList(const std::set<std::int32_t>& pids);

}  // namespace qelvan
