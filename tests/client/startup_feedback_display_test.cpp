// The desktop's start-up feedback for a start from the menu entry: it ends when the application
// has finished launching (the client's window is up), and no Wine process carries the identity.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>

#include "support/demo_bundle_run.h"
#include "support/desktop_session.h"
#include "support/startup_messages.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

// Reads the NUL-separated NAME=value entries the kernel shows for a process. A file that cannot be
// read gives an empty string and so false, the same answer as for a variable that is not set.
bool environmentHas(std::int32_t pid, const std::string& name) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The "=" keeps a longer name that merely begins with this one from matching.
    const std::string entry = name + "=";
    for (std::size_t at = 0; at < whole.size(); at = whole.find('\0', at) + 1) {
        if (whole.compare(at, entry.size(), entry) == 0) return true;
        // An unterminated last entry must stop here: npos + 1 wraps to 0 and the loop would start
        // over forever.
        if (whole.find('\0', at) == std::string::npos) break;
    }
    return false;
}

TEST(StartupFeedback, EndsWhenTheClientsWindowIsUpAndStaysOutOfWine) {
    TempDir dir;
    DesktopSession desktop(testHome());
    StartupMessages messages(desktop.name());
    DemoBundleRun run(dir / "bundle", dir / "home", desktop.name());
    run.setEnvironment("DESKTOP_STARTUP_ID", "qelvan-menu-4242_TIME1234");
    auto launcher = run.start();

    EXPECT_EQ(messages.waitFor(1, 60s), std::vector<std::string>{"remove: ID=qelvan-menu-4242_TIME1234"})
        << run.log();
    // Checked without waiting, so a removal sent before the launch completed fails here.
    EXPECT_TRUE(run.logHas("completing native launch: Wine window ready")) << "not before the launch completed";
    const auto wine = run.prefixProcesses();
    // An empty list would let the loop below pass without checking anything.
    EXPECT_FALSE(wine.empty());
    for (std::int32_t pid : wine) EXPECT_FALSE(environmentHas(pid, "DESKTOP_STARTUP_ID")) << pid;

    ASSERT_EQ(::kill(launcher->pid(), SIGTERM), 0);
    EXPECT_EQ(launcher->waitUntilExit(30s), 0) << run.log();
    // Asks for two so that a second removal, sent by the time of exit, would show.
    EXPECT_EQ(messages.waitFor(2, 0ms).size(), 1u) << "completed once";
}

}  // namespace
}  // namespace qelvan::testing
