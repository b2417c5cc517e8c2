#include "support/test_child.h"

#include <signal.h>

#include <stdexcept>
#include <string>

namespace qelvan::testing {

TestChild::TestChild(const ChildProcessOptions& options)
    : process_(ChildProcess::launch(options)), program_(options.executable.string()) {
    for (const auto& argument : options.arguments) program_ += " " + argument;
}

TestChild::~TestChild() { kill(); }

std::int32_t TestChild::kill() {
    // A child that has ended and been reaped keeps its pid no longer: only a running one is
    // signalled, so the signal never reaches a process that took over the number.
    if (process_->isRunning()) ::kill(process_->pid(), SIGKILL);
    return process_->waitUntilExit();
}

std::int32_t TestChild::waitUntilExit(std::chrono::milliseconds limit) {
    if (process_->exitsWithin(limit)) return process_->terminationStatus();
    kill();
    throw std::runtime_error("still running after " + std::to_string(limit.count()) + " ms, killed: " + program_);
}

}  // namespace qelvan::testing
