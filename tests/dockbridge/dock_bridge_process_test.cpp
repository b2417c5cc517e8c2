// The bridge preloaded into a process named like the engine's loader, without a display: the
// file side runs alone.
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dockbridge/bridged_process.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

// The session directory exists before the bridged process starts, and the launcher's pid is handed
// over as the parent, so the test can end the session by ending that one process.
TEST(DockBridgeProcess, WithoutDisplayTheUpdaterReportsUntilTheLauncherGoes) {
    TempDir temp;
    fs::create_directory(temp / "session");
    // A plain sleep plays the launcher: it does nothing but exist, and its 120 seconds only have
    // to outlast the checks made before it is reset.
    ChildProcessOptions sleeper;
    sleeper.executable = "/bin/sleep";
    sleeper.arguments = {"120"};
    auto launcher = std::make_unique<TestChild>(sleeper);

    BridgedProcessOptions options;
    options.arguments = {"C:\\users\\me\\AppData\\Local\\X\\autoupdate.exe", "--check"};
    options.session = (temp / "session").string();
    options.parent = std::to_string(launcher->pid());
    BridgedProcess process(temp.path(), options);

    // The file name holds the bridged process's own pid, so the path can be built only once that
    // process exists.
    fs::path stateFile = temp / "session" / (std::to_string(process.pid()) + ".json");
    ASSERT_TRUE(eventually([&] { return fs::exists(stateFile); }));
    auto state = nlohmann::json::parse(readText(stateFile));
    EXPECT_EQ(state["pid"], process.pid());
    EXPECT_EQ(state["gui"], false);
    EXPECT_EQ(state["window"], false);
    EXPECT_EQ(state["mainClient"], false);
    EXPECT_EQ(state["active"], 0);
    // One thread is the process's own and the other the bridge's, so the count falls from 2 to 1
    // later.
    EXPECT_EQ(process.threadCount(), 2);
    EXPECT_EQ(process.socketCount(), 0) << "no display, no connection";

    launcher.reset();  // killed and reaped: the session is over
    EXPECT_TRUE(eventually([&] { return process.threadCount() == 1; })) << "the bridge's thread ends";
    EXPECT_TRUE(process.isRunning());
    EXPECT_TRUE(fs::exists(stateFile)) << "the bridge never removes its state file";
}

}  // namespace
}  // namespace qelvan::testing
