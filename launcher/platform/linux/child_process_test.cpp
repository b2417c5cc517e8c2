/*
 * Starts real processes and checks what they inherit, which process group they join, how they are
 * ended and reaped, and what a watched child reports. A plain child is owned by its object, whose
 * destructor ends it; a watched child outlives its object. Process state is read back from the
 * kernel through signal 0, wait calls and group ids.
 */
#include "platform/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/test_support.h"

namespace qelvan {
namespace {

using testing::readText;
using testing::TempDir;

TEST(ChildProcess, AChildGetsItsStandardStreamsAndNothingElse) {
    TempDir dir;
    // A descriptor the launcher holds without close-on-exec, like one inherited from its parent.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    // Close-on-exec, so the child can have this file only through the copies made onto 1 and 2.
    const int output = ::open((dir / "fds").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    // The shell looks up its own descriptors under /proc/$$/fd; its answers travel through the
    // very streams under test.
    options.arguments = {"-c", "for fd in 1 2 " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
                                   "; do if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi; done"};
    options.standardOutput = output;
    options.standardError = output;
    auto child = ChildProcess::launch(options);
    EXPECT_EQ(child->waitUntilExit(), 0);
    ::close(output);
    ::close(leaked[0]);
    ::close(leaked[1]);
    EXPECT_EQ(readText(dir / "fds"), "1 open\n2 open\n" + std::to_string(leaked[0]) + " closed\n" +
                                         std::to_string(leaked[1]) + " closed\n");
}

ChildProcessOptions shell(const std::string& script) {
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", script};
    options.nullOutput = true;
    return options;
}

// Whether `pid` names neither a running process nor a zombie of ours.
bool gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ChildProcess, AChildOfItsOwnGroupIsOutOfTheTerminalsReach) {
    // With exec, sleep takes over the shell's pid, so the signal sent when the object goes reaches
    // sleep itself and no orphan stays behind.
    ChildProcessOptions options = shell("exec /bin/sleep 30");
    auto shared = ChildProcess::launch(options);
    options.ownProcessGroup = true;
    auto own = ChildProcess::launch(options);
    EXPECT_EQ(::getpgid(shared->pid()), ::getpgrp());
    EXPECT_EQ(::getpgid(own->pid()), own->pid());
}

TEST(ChildProcess, ADroppedChildIsEndedAndReapedEvenWhenItIgnoresTheTermination) {
    ChildProcessOptions options;
    options.executable = testing::binaryDir() / "stubborn_process";
    pid_t pid = 0;
    {
        auto child = ChildProcess::launch(options);
        pid = child->pid();
        EXPECT_TRUE(child->isRunning());
    }
    // A zombie would still accept signal 0, so ESRCH shows that the destructor also collected the
    // child.
    EXPECT_TRUE(gone(pid));
}

TEST(WatchedChildProcess, TheHandlerGetsTheExitCodeOrTheSignal) {
    struct Case {
        std::string script;
        std::int32_t status;
    };
    for (const auto& c : std::vector<Case>{{"exit 7", 7}, {"kill -KILL $$", SIGKILL}}) {
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::int32_t> status;
        // Runs on the watcher thread, hence the mutex. The child is declared after the variables
        // captured here, so its destructor joins that thread before they go.
        auto child = WatchedChildProcess::launch(shell(c.script), [&](std::int32_t s) {
            std::lock_guard lock(mutex);
            status = s;
            changed.notify_all();
        });
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return status.has_value(); }));
        EXPECT_EQ(*status, c.status) << c.script;
        lock.unlock();
        // The watcher reaps and marks the end before it calls the handler, so both checks hold
        // without another wait.
        EXPECT_FALSE(child->isRunning());
        EXPECT_TRUE(gone(child->pid()));
    }
}

TEST(WatchedChildProcess, DroppingTheObjectEndsTheWatchAndLeavesTheChildRunning) {
    bool called = false;
    auto child = WatchedChildProcess::launch(shell("exec sleep 30"), [&](std::int32_t) { called = true; });
    const pid_t pid = child->pid();
    child.reset();
    EXPECT_FALSE(called);
    EXPECT_EQ(::kill(pid, 0), 0);
    ::kill(pid, SIGKILL);
    // With the watch gone nobody else reaps the child, so the test, still its parent, has to.
    EXPECT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace qelvan
