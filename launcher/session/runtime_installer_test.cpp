// The runtime's installation command: found on PATH without a shell, and its outcome as the
// delegate logs it. Stand-in programs play pkexec; nothing is installed.

#include "session/runtime_installer.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

std::optional<std::string> runAndWait(const Environment& environment) {
    // Stays false, so the call ends only when the command does.
    const std::atomic<bool> cancelled{false};
    return RuntimeInstaller::run(testing::hostFiles(), environment, cancelled);
}

TEST(RuntimeInstaller, TheCommandIsFoundOnAbsolutePathEntriesOnly) {
    testing::TempDir dir;
    testing::writeScript(dir / "bin/pkexec", "exit 0");
    testing::writeScript(dir / "sbin/apt-get", "exit 0");
    fs::create_directories(dir / "plain");
    // A regular file with the right name that must be passed over because it cannot be executed.
    testing::writeText(dir / "plain/pkexec", "not a program");
    struct Case {
        const char* name;
        std::string path;
        bool found;
    };
    // The "not executable" row still offers a proper apt-get, so only pkexec can be the reason for
    // its refusal.
    const std::vector<Case> cases = {
        {"both found", (dir / "bin").string() + ":" + (dir / "sbin").string(), true},
        {"apt-get missing", (dir / "bin").string(), false},
        {"pkexec not executable", (dir / "plain").string() + ":" + (dir / "sbin").string(), false},
        {"relative entries ignored", "bin:sbin", false},
        {"empty", "", false},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        auto command = RuntimeInstaller::command(testing::hostFiles(), {{"PATH", row.path}});
        ASSERT_EQ(command.has_value(), row.found);
        // Without a command there is nothing to compare, and dereferencing the empty optional
        // would be undefined.
        if (!row.found) continue;
        EXPECT_EQ(*command, (std::vector<std::string>{(dir / "bin/pkexec").string(), (dir / "sbin/apt-get").string(),
                                                      "install", "-y", "qemu-user-static", "binfmt-support"}));
    }
    // No PATH at all takes the early return, unlike the empty PATH above, which goes through the
    // loop once.
    EXPECT_FALSE(RuntimeInstaller::command(testing::hostFiles(), {}).has_value());
}

TEST(RuntimeInstaller, EveryOutcomeButSuccessNamesTheCommand) {
    testing::TempDir dir;
    // The stand-in records its arguments and exits as told.
    testing::writeScript(dir / "ok/pkexec", "echo \"$@\" > " + (dir / "arguments").string() + "; exit 0");
    testing::writeScript(dir / "refused/pkexec", "exit 126");
    testing::writeScript(dir / "sbin/apt-get", "exit 0");
    // The leading colon lets it be appended to the directory that holds the pkexec of each case.
    const std::string sbin = ":" + (dir / "sbin").string();

    EXPECT_EQ(runAndWait({{"PATH", (dir / "ok").string() + sbin}}), std::nullopt);
    // The recorded arguments start with the full path of apt-get, as pkexec itself is the program
    // and not an argument.
    EXPECT_EQ(testing::readText(dir / "arguments"),
              (dir / "sbin/apt-get").string() + " install -y qemu-user-static binfmt-support\n");

    // Exit status 126 must show up between the brackets of the message.
    auto refused = runAndWait({{"PATH", (dir / "refused").string() + sbin}});
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(*refused, "运行环境安装命令没有完成（126）：pkexec apt-get install -y qemu-user-static binfmt-support");

    // The directory was never created, so neither program is found; the text must still tell the
    // user what to run by hand.
    auto missing = runAndWait({{"PATH", (dir / "nowhere").string()}});
    ASSERT_TRUE(missing.has_value());
    EXPECT_NE(missing->find("pkexec apt-get install -y qemu-user-static binfmt-support"), std::string::npos) << *missing;
}

// Runs the installation on the test's thread while a second thread plays the application that is
// closing.
TEST(RuntimeInstaller, ACancelledInstallationEndsItsCommandInsteadOfWaitingForIt) {
    testing::TempDir dir;
    // An administrator prompt nobody answers.
    testing::writeScript(dir / "bin/pkexec", "echo $$ > " + (dir / "pid").string() + "; exec /bin/sleep 30");
    testing::writeScript(dir / "bin/apt-get", "exit 0");
    std::atomic<bool> cancelled{false};
    // The application goes once the prompt is up.
    std::thread leaving([&] {
        for (int i = 0; i < 1000 && !fs::exists(dir / "pid"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        cancelled = true;
    });
    auto error = RuntimeInstaller::run(testing::hostFiles(), {{"PATH", (dir / "bin").string()}}, cancelled);
    // Must come before the assertions: a failing ASSERT returns from the test, and destroying a
    // thread that was not joined ends the whole program.
    leaving.join();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, "运行环境安装命令已取消：pkexec apt-get install -y qemu-user-static binfmt-support");
    const pid_t pid = std::stoi(testing::readText(dir / "pid"));
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but has not been waited for still counts as existing, so this also requires run() to have
    // collected it.
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace qelvan
