/*
 * Ends a process by signal and reports whether the kernel accepted the signal, not whether the
 * process has gone.
 */
#include "platform/process_control.h"

#include <signal.h>

namespace qelvan {

namespace {

class SignalProcessControl final : public ProcessControl {
public:
    // Pid 0 and negative pids would address whole groups of processes, and 1 is init, so they
    // never reach kill(2).
    bool terminate(std::int32_t pid) const override { return pid > 1 && ::kill(pid, SIGTERM) == 0; }
    bool kill(std::int32_t pid) const override { return pid > 1 && ::kill(pid, SIGKILL) == 0; }
};

}  // namespace

std::unique_ptr<ProcessControl> makeProcessControl() { return std::make_unique<SignalProcessControl>(); }

}  // namespace qelvan
