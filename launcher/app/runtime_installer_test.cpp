// The runtime's installation command: found on PATH without a shell, and its outcome as the
// delegate logs it. Stand-in programs play pkexec; nothing is installed.

#include "app/runtime_installer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

// Turns the asynchronous start() into a blocking call for the tests. The callback runs on the
// installer's thread and fills these locals by reference under the mutex, and this thread sleeps
// on the condition variable until `done` is set.
std::optional<std::string> runAndWait(const Environment& environment) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::optional<std::string> result;
    RuntimeInstaller::start(environment, [&](std::optional<std::string> error) {
        std::lock_guard lock(mutex);
        result = std::move(error);
        done = true;
        ended.notify_one();
    });
    std::unique_lock lock(mutex);
    // The predicate covers a callback that finished before the wait began, when the notification
    // would otherwise be missed. The limit of 20 seconds turns a lost callback into a test failure
    // instead of a hang.
    EXPECT_TRUE(ended.wait_for(lock, std::chrono::seconds(20), [&] { return done; }));
    return result;
}

// Runs command() against PATH values built from a temporary directory, so the result does not
// depend on the programs installed on the test machine.
TEST(RuntimeInstaller, TheCommandIsFoundOnAbsolutePathEntriesOnly) {
    testing::TempDir dir;
    testing::writeScript(dir / "bin/pkexec", "exit 0");
    testing::writeScript(dir / "sbin/apt-get", "exit 0");
    // A file with the right name but no program in it, for the case where the name matches and the
    // executable bits must decide.
    fs::create_directories(dir / "plain");
    testing::writeText(dir / "plain/pkexec", "not a program");
    struct Case {
        const char* name;
        std::string path;
        bool found;
    };
    // Each failing row breaks one condition: a program absent, a file not executable, directories
    // not absolute, or no directories at all.
    const std::vector<Case> cases = {
        {"both found", (dir / "bin").string() + ":" + (dir / "sbin").string(), true},
        {"apt-get missing", (dir / "bin").string(), false},
        {"pkexec not executable", (dir / "plain").string() + ":" + (dir / "sbin").string(), false},
        {"relative entries ignored", "bin:sbin", false},
        {"empty", "", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto command = RuntimeInstaller::command({{"PATH", row.path}});
        // An assertion rather than an expectation, because the comparison below dereferences the
        // optional.
        ASSERT_EQ(command.has_value(), row.found);
        if (!row.found) continue;
        EXPECT_EQ(*command, (std::vector<std::string>{(dir / "bin/pkexec").string(), (dir / "sbin/apt-get").string(),
                                                      "install", "-y", "qemu-user-static", "binfmt-support"}));
    }
    // No PATH variable at all takes a different branch from the empty PATH in the table.
    EXPECT_FALSE(RuntimeInstaller::command({}).has_value());
}

// Drives start() through its three endings: exit status 0, a nonzero exit status, and no program
// to launch. Each run puts a different pkexec directory in front of the same apt-get.
TEST(RuntimeInstaller, EveryOutcomeButSuccessNamesTheCommand) {
    testing::TempDir dir;
    // The stand-in records its arguments and exits as told.
    testing::writeScript(dir / "ok/pkexec", "echo \"$@\" > " + (dir / "arguments").string() + "; exit 0");
    testing::writeScript(dir / "refused/pkexec", "exit 126");
    testing::writeScript(dir / "sbin/apt-get", "exit 0");
    const std::string sbin = ":" + (dir / "sbin").string();

    EXPECT_EQ(runAndWait({{"PATH", (dir / "ok").string() + sbin}}), std::nullopt);
    // The recorded line begins with apt-get's full path, which shows that pkexec's own path was
    // not repeated among its arguments. The newline comes from echo.
    EXPECT_EQ(testing::readText(dir / "arguments"),
              (dir / "sbin/apt-get").string() + " install -y qemu-user-static binfmt-support\n");

    // The status must appear in the text unchanged, and the whole sentence is compared because
    // users see it.
    auto refused = runAndWait({{"PATH", (dir / "refused").string() + sbin}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "运行环境安装命令没有完成（126）：pkexec apt-get install -y qemu-user-static binfmt-support");

    // This directory is not created, so both lookups fail and start() reports without launching a
    // child.
    auto missing = runAndWait({{"PATH", (dir / "nowhere").string()}});
    ASSERT_TRUE(missing.has_value());
    // Only the command is looked for here, leaving the rest of the sentence free to change.
    EXPECT_NE(missing->find("pkexec apt-get install -y qemu-user-static binfmt-support"), std::string::npos) << *missing;
}

}  // namespace
}  // namespace qelvan
