// The headless entry as a user's shell or desktop starts it.
#include <gtest/gtest.h>

#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using namespace testing;

// A bundle whose engine fails wineboot with status 3, so a run shows whether the bootstrap ran
// and what it learnt of its child's end.
TestBundle bundleWhoseWinebootFails(const fs::path& directory) {
    TestBundle bundle = makeTestBundle(directory);
    writeScript(bundle.engine() / "lib/wine/wine64", "exit 3");
    return bundle;
}

TEST(Entry, AParentThatIgnoresChildSignalsDoesNotHideHowWinebootEnded) {
    TempDir dir;
    TestBundle bundle = bundleWhoseWinebootFails(dir / "out");
    // An ignored SIGCHLD survives exec: the kernel would reap the launcher's children itself.
    LauncherRun run = runLauncher("/bin/sh", dir / "home",
                                  {"-c", "trap '' CHLD; exec \"$0\" --bootstrap-only", bundle.executable.string()});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standardError, "QelvanStudio Launcher: 命令失败（3）：wineboot --init\n");
}

TEST(Entry, TheHeadlessModeIsChosenByItsOptionAnywhereOnTheCommandLine) {
    TempDir dir;
    TestBundle bundle = bundleWhoseWinebootFails(dir / "out");
    // The bootstrap runs (and fails on the engine) only when the option is there.
    LauncherRun headless = runLauncher(bundle.executable, dir / "home", {"-psn_0_1", "--bootstrap-only"});
    EXPECT_EQ(headless.standardError, "QelvanStudio Launcher: 命令失败（3）：wineboot --init\n");
    LauncherRun other = runLauncher(bundle.executable, dir / "home", {"--bootstrap"});
    EXPECT_EQ(other.standardError.find("wineboot"), std::string::npos) << other.standardError;
    // Without it the desktop application runs, which needs a display the tests do not give.
    EXPECT_EQ(other.status, 1);
    EXPECT_EQ(other.standardError,
              "QelvanStudio Launcher: 没有可用的图形显示（未设置 DISPLAY），无法以应用程序方式运行。\n");
}

}  // namespace
}  // namespace qelvan
