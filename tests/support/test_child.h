#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/child_process.h"

namespace qelvan::testing {

// The longest a test waits for one program it starts when the test names no limit of its own:
// far beyond what any of them needs, short of the test's own time limit.
inline constexpr std::chrono::seconds kChildLimit{120};

// A process a test starts, which never outlives the test: the destructor kills the child
// (SIGKILL) and reaps it, so an assertion that leaves the test early leaves no process behind.
// Every wait has a limit.
class TestChild {
public:
    explicit TestChild(const ChildProcessOptions& options);
    ~TestChild();
    TestChild(const TestChild&) = delete;
    TestChild& operator=(const TestChild&) = delete;

    pid_t pid() const { return process_->pid(); }
    bool isRunning() { return process_->isRunning(); }
    // The polite termination signal (SIGTERM); does not wait.
    void terminate() { process_->terminate(); }

    // Waits up to `limit` for the child to end; false when it still runs then.
    bool exitsWithin(std::chrono::milliseconds limit) { return process_->exitsWithin(limit); }
    // Waits up to `limit` for the child to end and returns its termination status. A child that
    // still runs then is killed, and the wait throws std::runtime_error naming the program.
    std::int32_t waitUntilExit(std::chrono::milliseconds limit = kChildLimit);
    // Kills the child (SIGKILL) and reaps it; its termination status.
    std::int32_t kill();

private:
    std::unique_ptr<ChildProcess> process_;
    std::string program_;
};

}  // namespace qelvan::testing
