#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelvan {

using Environment = std::map<std::string, std::string>;

// What a child process is started with. Standard streams: a descriptor to hand over, or -1 to
// inherit the launcher's; `nullOutput` sends standard output and error to /dev/null.
struct ChildProcessOptions {
    std::filesystem::path executable;
    std::vector<std::string> arguments;  // without the program name
    Environment environment;
    std::optional<std::filesystem::path> currentDirectory;
    int standardOutput = -1;
    int standardError = -1;
    bool nullOutput = false;
    // A process group of the child's own, so that the terminal's Ctrl-C and a signal to the
    // launcher's group reach the launcher alone, which then ends the session its own way.
    bool ownProcessGroup = false;
};

// One started child. A child that is dropped while still running is ended (SIGTERM, a second
// to end, then SIGKILL) and reaped before the object goes, so an abandoned child never runs on
// unseen nor stays a zombie.
class ChildProcess {
public:
    // posix_spawn. An exec failure (ENOENT, EACCES, ENOEXEC for a foreign architecture, ...)
    // is thrown as a POSIX-domain Error carrying that errno.
    static std::unique_ptr<ChildProcess> launch(const ChildProcessOptions& options);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // Non-blocking: collects the status when the child has ended.
    bool isRunning();
    // Blocks until the child ends; returns terminationStatus().
    std::int32_t waitUntilExit();
    // Waits up to `timeout` for the child to end; false when it is still running then.
    bool exitsWithin(std::chrono::milliseconds timeout);
    // The polite termination signal (SIGTERM); does not wait.
    void terminate();
    // The exit code of a child that exited, the signal number of one ended by a signal; -1
    // when it was reaped by someone else and its status is lost.
    std::int32_t terminationStatus() const { return status_; }

private:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    void record(int waitStatus);

    pid_t pid_;
    bool exited_ = false;
    std::int32_t status_ = 0;
};

// A running process whose end is reported to whoever started it.
class WatchedProcess {
public:
    // Receives the exit code, or the signal number of a process ended by a signal (-1 when the
    // status was lost to someone else's wait).
    using TerminationHandler = std::function<void(std::int32_t status)>;

    virtual ~WatchedProcess() = default;
    virtual pid_t pid() const = 0;
    virtual bool isRunning() const = 0;
    // The polite termination signal (SIGTERM) while the process runs; does not wait.
    virtual void terminate() = 0;
};

// A started child whose end is reported to a handler, on a thread of the object's own rather
// than the caller's. Dropping the object ends the watch (the handler is not called after the
// destructor has returned) and leaves the child running: it is the client's to end.
class WatchedChildProcess final : public WatchedProcess {
public:
    // As ChildProcess::launch; the handler is never called when the launch fails.
    static std::unique_ptr<WatchedChildProcess> launch(const ChildProcessOptions& options,
                                                       TerminationHandler onExit);
    ~WatchedChildProcess() override;
    WatchedChildProcess(const WatchedChildProcess&) = delete;
    WatchedChildProcess& operator=(const WatchedChildProcess&) = delete;

    pid_t pid() const override { return pid_; }
    bool isRunning() const override;
    void terminate() override;

    struct State;

private:
    WatchedChildProcess(pid_t pid, std::shared_ptr<State> state) : pid_(pid), state_(std::move(state)) {}

    pid_t pid_;
    std::shared_ptr<State> state_;
};

// SIGCHLD back to its default. A launcher started with SIGCHLD ignored would have its children
// reaped by the kernel, and no wait could report how they ended.
void restoreDefaultChildSignal();

// The launcher's own environment (environ), as a map.
Environment currentEnvironment();

}  // namespace qelvan
