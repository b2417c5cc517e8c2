#include "compat/file_dialog_compatibility.h"

#include <gtest/gtest.h>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

// The real engine with the compiled constants: marked copies made from the real comdlg32.dll
// and shell32.dll install into a real prefix, and switching off leaves Wine's modules byte for
// byte as the prefix had them.
TEST(FileDialogCompatibilityWine, InstallsIntoARealPrefixAndRestoresWineModules) {
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    copyPrefix(templatePrefix(), prefix);
    const fs::path system32 = prefix / "drive_c/windows/system32";
    const std::string comdlg32 = readText(engineModule(testEngine(), "comdlg32.dll"));
    const std::string shell32 = readText(engineModule(testEngine(), "shell32.dll"));
    ASSERT_EQ(readText(system32 / "comdlg32.dll"), comdlg32);
    ASSERT_EQ(readText(system32 / "shell32.dll"), shell32);
    const fs::path resources = dir / "FileDialogBridge";
    const auto shipped = writeFileDialogBridge(resources, EngineModuleConstants::compiled().fileDialogOriginals,
                                               comdlg32, shell32, "comdlg32 adapter", "shell32 adapter");
    Hooks hooks;
    hooks.duringPrepare = [&] { stopWineServer(prefix); };
    auto run = [&](bool enabled) {
        return FileDialogCompatibility::apply(testing::hostFiles(), resources, testEngine(), prefix, enabled, hooks.prepare(),
                                              hooks.note());
    };

    ASSERT_TRUE(run(true));
    EXPECT_EQ(hooks.notes.back(), "Native file-dialog adapters installed; unsupported dialogs keep Wine behavior");
    for (const auto& [name, bytes] : shipped) EXPECT_EQ(readText(system32 / name), bytes) << name;
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes.back(), "Native file-dialog adapters reused");
    EXPECT_EQ(hooks.prepares, 1);

    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.notes.back(), "Native file-dialog adapters removed; original Wine dialogs restored");
    EXPECT_EQ(readText(system32 / "comdlg32.dll"), comdlg32);
    EXPECT_EQ(readText(system32 / "shell32.dll"), shell32);
    EXPECT_FALSE(fs::exists(system32 / "qelvan_fd_comdlg32.dll"));
    EXPECT_FALSE(fs::exists(system32 / "qelvan_fd_shell32.dll"));
    EXPECT_FALSE(fs::exists(prefix / ".qelvanstudio-file-dialogs.json"));
}

}  // namespace
}  // namespace qelvan
