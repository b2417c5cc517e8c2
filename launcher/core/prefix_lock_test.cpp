#include "core/prefix_lock.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/launcher_error.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

// lockf excludes other processes only, so the contender is a forked child; it reports 0 when
// it got the lock, 1 when it was refused as busy, 2 for anything else.
int contend(const std::string& path) {
    pid_t pid = ::fork();
    if (pid == 0) {
        try {
            PrefixLock lock(path);
            ::_exit(0);
        } catch (const Error& error) {
            ::_exit(LauncherError::is(error, LauncherError::Case::initializationBusy) ? 1 : 2);
        }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WEXITSTATUS(status);
}

TEST(PrefixLock, ExcludesOtherProcessesUntilReleased) {
    testing::TempDir dir;
    std::string path = (dir / "WinePrefix.lock").string();
    {
        PrefixLock lock(path);
        EXPECT_EQ(contend(path), 1);
        EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    EXPECT_EQ(contend(path), 0);
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(PrefixLock, UnopenableFileIsAccessDenied) {
    testing::TempDir dir;
    std::filesystem::create_directories(dir / "WinePrefix.lock");  // a directory cannot be opened read-write
    try {
        PrefixLock lock((dir / "WinePrefix.lock").string());
        FAIL();
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, EACCES));
    }
}

}  // namespace
}  // namespace qelvan
