#include "compat/url_compatibility.h"

#include <gtest/gtest.h>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

// The real engine with the compiled constants: the wrapper (a DLL whose WinInet functions
// forward to qelvanstudio_wininet) is installed into a real prefix, the engine loads it through
// the override the bootstrap adds, and switching the feature off restores Wine's own module.
TEST(URLCompatibilityWine, EngineLoadsTheWrapperAndWineModuleIsRestored) {
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    copyPrefix(templatePrefix(), prefix);
    const fs::path system32 = prefix / "drive_c/windows/system32";
    const std::string wine = readText(engineModule(testEngine(), "wininet.dll"));
    ASSERT_EQ(readText(system32 / "wininet.dll"), wine);
    const fs::path resources = dir / "URLCompatibility";
    writeURLCompatibility(resources, EngineModuleConstants::compiled().wininetSHA256, wine,
                          readText(binaryDir() / "windows/wininet_forwarder.dll"));

    const Environment overrides = {{"WINEDLLOVERRIDES", "wininet,qelvanstudio_wininet=n"}};
    const std::vector<std::string> probe = {windowsProgram("wininet_probe").string()};
    Hooks hooks;
    hooks.duringPrepare = [&] { stopWineServer(prefix); };
    auto run = [&](bool enabled) {
        return URLCompatibility::apply(testing::hostFiles(), resources, testEngine(), prefix, enabled, hooks.prepare(),
                                       hooks.note());
    };

    // Without the wrapper the bootstrap adds no override ("=n" alone would refuse Wine's module).
    EXPECT_EQ(runWine(prefix, probe), 5) << "Wine's own module answers before installation";
    stopWineServer(prefix);

    ASSERT_TRUE(run(true));
    EXPECT_EQ(hooks.notes.back(), "Chinese URL compatibility enabled; WinInet forwarding verified");
    EXPECT_EQ(runWine(prefix, probe, overrides), 0) << "the wrapper forwards to qelvanstudio_wininet";
    stopWineServer(prefix);
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes.back(), "Chinese URL compatibility module reused");

    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.notes.back(), "Chinese URL compatibility disabled; original Wine module restored");
    EXPECT_EQ(readText(system32 / "wininet.dll"), wine);
    EXPECT_FALSE(fs::exists(system32 / "qelvanstudio_wininet.dll"));
    EXPECT_FALSE(fs::exists(prefix / ".qelvanstudio-url-compatibility.json"));
    EXPECT_EQ(runWine(prefix, probe), 5);
    stopWineServer(prefix);
}

}  // namespace
}  // namespace qelvan
