// What only the file-dialog module does; the procedure it shares with the URL module is tested
// for both in module_replacement_test.cpp.

#include "compat/file_dialog_compatibility.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

const std::vector<std::string> managedNames = {"comdlg32.dll", "qelvan_fd_comdlg32.dll", "shell32.dll",
                                               "qelvan_fd_shell32.dll"};

class FileDialogCompatibilityTest : public ::testing::Test {
public:
    void SetUp() override {
        engine = makeSyntheticEngine(dir / "engine");
        replaceFile(system32() / "comdlg32.dll", engine.modules["comdlg32.dll"]);
        replaceFile(system32() / "shell32.dll", engine.modules["shell32.dll"]);
        shipped = writeFileDialogBridge(resources(), engine.constants.fileDialogOriginals,
                                        engine.modules["comdlg32.dll"], engine.modules["shell32.dll"],
                                        "comdlg32 adapter v1", "shell32 adapter v1");
    }

    bool run(bool enabled) {
        return FileDialogCompatibility::apply(testing::hostFiles(), resources(), engine.root, prefix(), enabled,
                                              hooks.prepare(), hooks.note(), engine.constants);
    }

    fs::path prefix() const { return dir / "prefix"; }
    fs::path resources() const { return dir / "FileDialogBridge"; }
    fs::path system32() const { return prefix() / "drive_c/windows/system32"; }
    fs::path state() const { return prefix() / ".qelvanstudio-file-dialogs.json"; }

    TempDir dir;
    SyntheticEngine engine;
    std::map<std::string, std::string> shipped;
    Hooks hooks;
};

TEST(FileDialogCompatibilityNames, FollowTheOriginalsInKeyOrder) {
    EXPECT_EQ(FileDialogCompatibility::managedFileNames({{"shell32", "b"}, {"comdlg32", "a"}}),
              managedNames);
    EXPECT_EQ(FileDialogCompatibility::marker("comdlg32"),
              std::string("Qelvan file dialogs comdlg32 v1\0", 32));
    EXPECT_EQ(FileDialogCompatibility::marker("shell32"),
              std::string("Qelvan file dialogs shell32 v1\0\0", 32));
}

// Without system32 there is nowhere to put the modules: the write fails after the state, and
// the next run, once system32 exists, completes the installation.
TEST_F(FileDialogCompatibilityTest, MissingSystem32FailsTheWriteAndIsCompletedLater) {
    fs::remove_all(prefix() / "drive_c");
    fs::create_directories(prefix());
    const Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(error.is("NSPOSIXErrorDomain", ENOENT)) << error.debugDescription();
    EXPECT_EQ(nlohmann::json::parse(readText(state()))["existed"]["comdlg32.dll"], false);
    fs::create_directories(system32());
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes,
              std::vector<std::string>{"Native file-dialog adapters installed; unsupported dialogs keep Wine behavior"});
    for (const std::string& name : managedNames) EXPECT_EQ(readText(system32() / name), shipped[name]);
}

TEST_F(FileDialogCompatibilityTest, System32OutsideThePrefixIsRefused) {
    const fs::path outside = dir / "elsewhere";
    for (const char* linked : {"drive_c/windows/system32", "drive_c/windows"}) {
        SCOPED_TRACE(linked);
        fs::remove_all(prefix());
        fs::create_directories(outside);
        fs::create_directories((prefix() / linked).parent_path());
        fs::create_symlink(outside, prefix() / linked);
        const Error error = errorOf([&] { run(true); });
        EXPECT_EQ(error.description(), "文件窗口桥接的 system32 路径超出当前客户端目录，未修改。");
        EXPECT_FALSE(fs::exists(state()));
        EXPECT_TRUE(fs::is_empty(outside));
        fs::remove_all(outside);
    }
}

TEST_F(FileDialogCompatibilityTest, System32LinkedInsideThePrefixIsAccepted) {
    fs::rename(system32(), prefix() / "drive_c/real-system32");
    fs::create_symlink(prefix() / "drive_c/real-system32", system32());
    EXPECT_TRUE(run(true));
    EXPECT_EQ(readText(prefix() / "drive_c/real-system32/comdlg32.dll"), shipped["comdlg32.dll"]);
}

}  // namespace
}  // namespace qelvan
