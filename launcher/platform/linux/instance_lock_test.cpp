#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/error.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(InstanceLock, OneHolderAtATimeAndTheFileGoesWithTheLock) {
    testing::TempDir dir;
    const fs::path path = dir / "name.lock";
    auto first = InstanceLock::tryAcquire(path);
    ASSERT_TRUE(first);
    // The lock is the open file's: a second open in the same process is refused like any other.
    EXPECT_FALSE(InstanceLock::tryAcquire(path));
    first.reset();
    EXPECT_FALSE(fs::exists(path)) << "the holder left its file behind";
    EXPECT_TRUE(InstanceLock::tryAcquire(path));
}

TEST(InstanceLock, TheFileOfAHolderThatDiedIsTakenOver) {
    testing::TempDir dir;
    const fs::path path = dir / "name.lock";
    const fs::path locked = dir / "locked";
    ChildProcessOptions options;
    // One process holds the lock (flock(1) on a descriptor of the shell's own, which the sleep
    // keeps), so that killing it leaves nothing behind that still holds it: touch does not get
    // the descriptor, or, still exiting once its file is there, it would hold the lock on.
    options.executable = "/bin/sh";
    options.arguments = {"-c", "exec 9<>'" + path.string() + "' && flock -n 9 && touch '" + locked.string() +
                                   "' 9>&- && exec sleep 60"};
    options.nullOutput = true;
    testing::TestChild holder(options);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(locked) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(fs::exists(locked)) << "flock never took the file";

    EXPECT_FALSE(InstanceLock::tryAcquire(path));
    holder.kill();
    // Killed, it removed nothing: the file stays and is simply locked again.
    ASSERT_TRUE(fs::exists(path));
    EXPECT_TRUE(InstanceLock::tryAcquire(path));
}

TEST(InstanceLock, AHolderRemovesOnlyTheFileItLocked) {
    testing::TempDir dir;
    const fs::path path = dir / "name.lock";
    auto first = InstanceLock::tryAcquire(path);
    ASSERT_TRUE(first);
    // Its file gone from under it, the name is free for whoever comes next, and the first
    // holder's end must not take the new file with it.
    fs::remove(path);
    auto second = InstanceLock::tryAcquire(path);
    ASSERT_TRUE(second);
    first.reset();
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(InstanceLock::tryAcquire(path));
}

TEST(InstanceLock, WhatIsNotAFileOfThisUserIsRefused) {
    struct Case {
        const char* what;
        int code;
        void (*make)(const fs::path& path, const fs::path& dir);
    };
    const Case cases[] = {
        {"a link to a file of ours", ELOOP,
         [](const fs::path& path, const fs::path& dir) {
             testing::writeText(dir / "target", "");
             fs::create_symlink(dir / "target", path);
         }},
        {"a directory", EISDIR, [](const fs::path& path, const fs::path&) { fs::create_directory(path); }},
        {"another user's file", EPERM,
         [](const fs::path& path, const fs::path&) {
             testing::writeText(path, "");
             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.code == EPERM && ::geteuid() != 0) continue;  // only root can give a file away
        testing::TempDir dir;
        const fs::path path = dir / "name.lock";
        c.make(path, dir.path());
        try {
            auto lock = InstanceLock::tryAcquire(path);
            ADD_FAILURE() << "locked";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(domains::posix, c.code)) << error.debugDescription();
        }
        EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << "removed what it refused";
    }
}

}  // namespace
}  // namespace qelvan
