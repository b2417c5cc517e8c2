#pragma once

#include <functional>
#include <string>

namespace qelvan {

// Called by a compatibility module at most once, after it has decided to change the prefix
// and before it changes anything: it waits for the prefix to be idle and stops its server.
using Prepare = std::function<void()>;

// Writes one line to the launch log.
using Note = std::function<void(const std::string&)>;

}  // namespace qelvan
