#pragma once

#include <cstdint>
#include <memory>

namespace qelvan {

// Signals to other processes. The launcher only ends processes it can prove are its own
// leftovers (those of a temporary prefix no client can use); everything else it only looks at.
class ProcessControl {
public:
    virtual ~ProcessControl() = default;
    // SIGTERM; false when the process is gone or may not be signalled.
    virtual bool terminate(std::int32_t pid) const = 0;
    // SIGKILL; false when the process is gone or may not be signalled.
    virtual bool kill(std::int32_t pid) const = 0;
};

// Signals through kill(2).
std::unique_ptr<ProcessControl> makeProcessControl();

}  // namespace qelvan
