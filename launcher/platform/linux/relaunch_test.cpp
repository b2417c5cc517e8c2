#include "platform/relaunch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;

TEST(Relaunch, TheProgramStartsOnlyOnceTheProcessHasExited) {
    testing::TempDir dir;
    const auto marker = dir / "exiting";
    const auto out = dir / "out";
    // A process of its own stands in for the launcher: it arranges the relaunch, lingers, writes
    // its last words and exits. The relaunched program copies what it finds at its start.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ChildProcessOptions options;
        options.executable = "/bin/sh";
        options.arguments = {"-c", "cat '" + marker.string() + "' > '" + out.string() + "'; echo \"$0 $1\" >> '" +
                                       out.string() + "'",
                             "first argument", "second"};
        options.environment = {{"PATH", "/usr/bin:/bin"}};
        try {
            relaunchAfterExit(options);
        } catch (...) {
            ::_exit(2);
        }
        std::this_thread::sleep_for(500ms);
        testing::writeText(marker, "the old process's last words\n");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    auto written = [&] { return std::filesystem::exists(out) ? testing::readText(out) : std::string(); };
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (written().find("second\n") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(written(), "the old process's last words\nfirst argument second\n");
}

}  // namespace
}  // namespace qelvan
