#include "platform/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <mutex>
#include <thread>

#include "base/error.h"

extern char** environ;

namespace qelvan {

namespace {

struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

// posix_spawn of the child; returns its pid.
pid_t spawn(const ChildProcessOptions& options) {
    std::vector<std::string> argv{options.executable.string()};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    std::vector<char*> argvPointers;
    for (auto& arg : argv) argvPointers.push_back(arg.data());
    argvPointers.push_back(nullptr);

    std::vector<std::string> envp;
    for (const auto& [name, value] : options.environment) envp.push_back(name + "=" + value);
    std::vector<char*> envPointers;
    for (auto& entry : envp) envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    FileActions files;
    if (options.nullOutput) {
        posix_spawn_file_actions_addopen(&files.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&files.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else {
        if (options.standardOutput >= 0)
            posix_spawn_file_actions_adddup2(&files.actions, options.standardOutput, STDOUT_FILENO);
        if (options.standardError >= 0)
            posix_spawn_file_actions_adddup2(&files.actions, options.standardError, STDERR_FILENO);
    }
    if (options.currentDirectory)
        posix_spawn_file_actions_addchdir_np(&files.actions, options.currentDirectory->c_str());
    // Whatever else the launcher has open (its lock, pipes of its own parent, descriptors it
    // inherited) must not live on in Wine helpers that outlast it.
    posix_spawn_file_actions_addclosefrom_np(&files.actions, STDERR_FILENO + 1);

    // The child starts with default signal handling, whatever the launcher blocked or ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (options.ownProcessGroup) {
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, options.executable.c_str(), &files.actions, &attributes,
                           argvPointers.data(), envPointers.data());
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) throw posixError(rc, "无法启动进程：" + options.executable.string());
    return pid;
}

// The status a wait reported: the exit code, or the signal number.
std::int32_t statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return WTERMSIG(waitStatus);
    return -1;
}

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::launch(const ChildProcessOptions& options) {
    return std::unique_ptr<ChildProcess>(new ChildProcess(spawn(options)));
}

struct WatchedChildProcess::State {
    // Held while the child is reaped and while it is signalled, so that a signal never reaches
    // another process that has been given the reaped child's pid.
    std::mutex mutex;
    bool ended = false;
    // Readable once the child has ended (absent on kernels without pidfd_open, where the watch
    // looks every 50 ms instead).
    int pidDescriptor = -1;
    // Written by the owner when it goes: the watch ends without calling the handler.
    int cancel = -1;
    std::thread watcher;
};

namespace {

constexpr int kWatchSliceMs = 50;

// A descriptor that becomes readable when the child ends; -1 on kernels without pidfd_open,
// whose waits look every kWatchSliceMs instead.
int openPidDescriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Whether the watch should go on: false once the child has ended or the owner has gone.
bool waitForEndOrCancel(pid_t pid, const WatchedChildProcess::State& state, bool& cancelled) {
    pollfd descriptors[2] = {{state.cancel, POLLIN, 0}, {state.pidDescriptor, POLLIN, 0}};
    const nfds_t count = state.pidDescriptor >= 0 ? 2 : 1;
    int rc = ::poll(descriptors, count, state.pidDescriptor >= 0 ? -1 : kWatchSliceMs);
    if (rc < 0) return errno == EINTR;
    if (descriptors[0].revents != 0) {
        cancelled = true;
        return false;
    }
    if (state.pidDescriptor >= 0) return descriptors[1].revents == 0;
    // Without a pid descriptor: has it ended? Look without reaping.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) < 0) return errno == EINTR;
    return info.si_pid == 0;
}

}  // namespace

std::unique_ptr<WatchedChildProcess> WatchedChildProcess::launch(const ChildProcessOptions& options,
                                                                 TerminationHandler onExit) {
    auto state = std::make_shared<State>();
    state->cancel = ::eventfd(0, EFD_CLOEXEC);
    if (state->cancel < 0) throw posixError(errno, "无法启动进程：" + options.executable.string());
    pid_t pid;
    try {
        pid = spawn(options);
    } catch (...) {
        ::close(state->cancel);
        throw;
    }
    state->pidDescriptor = openPidDescriptor(pid);
    State* watched = state.get();
    state->watcher = std::thread([pid, watched, onExit = std::move(onExit)] {
        bool cancelled = false;
        while (waitForEndOrCancel(pid, *watched, cancelled)) {
        }
        if (cancelled) return;
        std::int32_t status = -1;
        {
            std::lock_guard lock(watched->mutex);
            int waitStatus = 0;
            pid_t rc;
            while ((rc = ::waitpid(pid, &waitStatus, 0)) < 0 && errno == EINTR) {
            }
            if (rc == pid) status = statusOf(waitStatus);
            watched->ended = true;
        }
        if (onExit) onExit(status);
    });
    return std::unique_ptr<WatchedChildProcess>(new WatchedChildProcess(pid, std::move(state)));
}

WatchedChildProcess::~WatchedChildProcess() {
    const std::uint64_t one = 1;
    while (::write(state_->cancel, &one, sizeof one) < 0 && errno == EINTR) {
    }
    state_->watcher.join();
    ::close(state_->cancel);
    if (state_->pidDescriptor >= 0) ::close(state_->pidDescriptor);
}

bool WatchedChildProcess::isRunning() const {
    std::lock_guard lock(state_->mutex);
    return !state_->ended;
}

void WatchedChildProcess::terminate() {
    std::lock_guard lock(state_->mutex);
    if (!state_->ended) ::kill(pid_, SIGTERM);
}

ChildProcess::~ChildProcess() {
    if (!isRunning()) return;
    terminate();
    if (exitsWithin(std::chrono::seconds(1))) return;
    ::kill(pid_, SIGKILL);
    waitUntilExit();
}

void ChildProcess::record(int waitStatus) {
    exited_ = true;
    status_ = statusOf(waitStatus);
}

bool ChildProcess::isRunning() {
    if (exited_) return false;
    int status = 0;
    pid_t rc = ::waitpid(pid_, &status, WNOHANG);
    if (rc == pid_) {
        record(status);
        return false;
    }
    if (rc < 0 && errno == ECHILD) {
        // Someone else reaped it: it has ended, with a status nobody can know any more.
        exited_ = true;
        status_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::exitsWithin(std::chrono::milliseconds timeout) {
    if (!isRunning()) return true;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Woken the moment the child ends: a helper that answers in 5 ms costs 5 ms, not a slice.
    const int pidDescriptor = openPidDescriptor(pid_);
    bool ended = true;
    while (isRunning()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ended = false;
            break;
        }
        if (pidDescriptor >= 0) {
            pollfd descriptor{pidDescriptor, POLLIN, 0};
            ::poll(&descriptor, 1, static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(kWatchSliceMs)));
        }
    }
    if (pidDescriptor >= 0) ::close(pidDescriptor);
    return ended;
}

std::int32_t ChildProcess::waitUntilExit() {
    while (!exited_) {
        int status = 0;
        pid_t rc = ::waitpid(pid_, &status, 0);
        if (rc == pid_) {
            record(status);
        } else if (rc < 0 && errno != EINTR) {
            exited_ = true;
            status_ = -1;
        }
    }
    return status_;
}

void ChildProcess::terminate() {
    if (!exited_) ::kill(pid_, SIGTERM);
}

void restoreDefaultChildSignal() { ::signal(SIGCHLD, SIG_DFL); }

Environment currentEnvironment() {
    Environment result;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        auto eq = text.find('=');
        if (eq == std::string::npos) continue;
        result.emplace(text.substr(0, eq), text.substr(eq + 1));
    }
    return result;
}

}  // namespace qelvan
