#include "compat/file_dialog_compatibility.h"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/records.h"
#include "platform/sha256.h"
#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

using Lines = std::vector<std::string>;

constexpr const char* installedLine =
    "Native file-dialog adapters installed; unsupported dialogs keep Wine behavior";
constexpr const char* reusedLine = "Native file-dialog adapters reused";
constexpr const char* removedLine = "Native file-dialog adapters removed; original Wine dialogs restored";
const std::vector<std::string> managedNames = {"comdlg32.dll", "qelvan_fd_comdlg32.dll", "shell32.dll",
                                               "qelvan_fd_shell32.dll"};

ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}

class FileDialogCompatibilityTest : public ::testing::Test {
public:
    void SetUp() override {
        engine = makeSyntheticEngine(dir / "engine");
        replaceFile(system32() / "comdlg32.dll", wine("comdlg32.dll"));
        replaceFile(system32() / "shell32.dll", wine("shell32.dll"));
        ship("comdlg32 adapter v1", "shell32 adapter v1");
    }

    void ship(const std::string& comdlg32Adapter, const std::string& shell32Adapter) {
        shipped = writeFileDialogBridge(resources(), engine.constants.fileDialogOriginals,
                                        wine("comdlg32.dll"), wine("shell32.dll"), comdlg32Adapter,
                                        shell32Adapter);
    }
    bool run(bool enabled) {
        return FileDialogCompatibility::apply(testing::hostFiles(), resources(), engine.root, prefix(), enabled,
                                              hooks.prepare(), hooks.note(), engine.constants);
    }
    Error failureOf(bool enabled) {
        return errorOf([&] { run(enabled); });
    }
    void resetPrefix() {
        fs::remove_all(prefix());
        replaceFile(system32() / "comdlg32.dll", wine("comdlg32.dll"));
        replaceFile(system32() / "shell32.dll", wine("shell32.dll"));
    }

    const std::string& wine(const std::string& name) { return engine.modules[name]; }
    fs::path prefix() const { return dir / "prefix"; }
    fs::path resources() const { return dir / "FileDialogBridge"; }
    fs::path system32() const { return prefix() / "drive_c/windows/system32"; }
    fs::path state() const { return prefix() / ".qelvanstudio-file-dialogs.json"; }
    nlohmann::json stateRecord() const { return nlohmann::json::parse(readText(state())); }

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

TEST_F(FileDialogCompatibilityTest, DisabledWithoutStateReadsNothingElse) {
    fs::remove_all(engine.root);
    fs::remove_all(resources());
    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_TRUE(hooks.notes.empty());
}

TEST_F(FileDialogCompatibilityTest, FirstRunRecordsWhatExistedAndInstalls) {
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{installedLine});
    for (const std::string& name : managedNames) EXPECT_EQ(readText(system32() / name), shipped[name]) << name;
    std::string owned;
    for (const std::string& name : managedNames)
        owned += (owned.empty() ? "" : ",") + ("\"" + name + "\":[\"" + sha256Text(shipped[name]) + "\"]");
    const std::string expected =
        R"({"existed":{"comdlg32.dll":true,"qelvan_fd_comdlg32.dll":false,"qelvan_fd_shell32.dll":false,"shell32.dll":true},"owned":{)" +
        owned + R"(},"schema":1})";
    // Compact, with every object's members in sorted order.
    EXPECT_EQ(readText(state()), nlohmann::json::parse(expected).dump());
}

TEST_F(FileDialogCompatibilityTest, PreservedModuleCarriesItsMarker) {
    run(true);
    const std::string bytes = readText(system32() / "qelvan_fd_shell32.dll");
    const std::string& wineShell = wine("shell32.dll");
    ASSERT_EQ(bytes.size(), wineShell.size());
    EXPECT_EQ(bytes.substr(64, 32), std::string("Qelvan file dialogs shell32 v1\0\0", 32));
    EXPECT_EQ(bytes.substr(0, 64), wineShell.substr(0, 64));
    EXPECT_EQ(bytes.substr(96), wineShell.substr(96));
}

TEST_F(FileDialogCompatibilityTest, SecondRunReusesWithoutPreparing) {
    run(true);
    const auto before = snapshot(prefix());
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, Lines{reusedLine});
    EXPECT_EQ(snapshot(prefix()), before);
}

TEST_F(FileDialogCompatibilityTest, HandDeletedFileIsRewrittenAlone) {
    run(true);
    for (const std::string& deleted : managedNames) {
        SCOPED_TRACE(deleted);
        std::map<std::string, ino_t> inodes;
        for (const std::string& name : managedNames) inodes[name] = inodeOf(system32() / name);
        const std::string stateBefore = readText(state());
        fs::remove(system32() / deleted);
        hooks = {};
        EXPECT_TRUE(run(true));
        EXPECT_EQ(hooks.prepares, 1);
        EXPECT_EQ(hooks.notes, Lines{installedLine});
        EXPECT_EQ(readText(system32() / deleted), shipped[deleted]);
        for (const std::string& name : managedNames) {
            if (name == deleted) continue;
            EXPECT_EQ(inodeOf(system32() / name), inodes[name]) << name;
        }
        EXPECT_EQ(readText(state()), stateBefore);
    }
}

TEST_F(FileDialogCompatibilityTest, DisabledRunRestoresWhatExisted) {
    run(true);
    hooks = {};
    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{removedLine});
    EXPECT_EQ(readText(system32() / "comdlg32.dll"), wine("comdlg32.dll"));
    EXPECT_EQ(readText(system32() / "shell32.dll"), wine("shell32.dll"));
    EXPECT_FALSE(fs::exists(system32() / "qelvan_fd_comdlg32.dll"));
    EXPECT_FALSE(fs::exists(system32() / "qelvan_fd_shell32.dll"));
    EXPECT_FALSE(fs::exists(state()));
    hooks = {};
    EXPECT_FALSE(run(false));
    EXPECT_TRUE(hooks.notes.empty());
}

TEST_F(FileDialogCompatibilityTest, DisabledRunRemovesWhatDidNotExist) {
    fs::remove(system32() / "shell32.dll");
    run(true);
    EXPECT_EQ(stateRecord()["existed"]["shell32.dll"], false);
    EXPECT_FALSE(run(false));
    EXPECT_EQ(readText(system32() / "comdlg32.dll"), wine("comdlg32.dll"));
    EXPECT_FALSE(fs::exists(system32() / "shell32.dll"));
}

TEST_F(FileDialogCompatibilityTest, UpgradeKeepsOldDigestsForOneRun) {
    run(true);
    const std::string oldDigest = sha256Text(shipped["comdlg32.dll"]);
    ship("comdlg32 adapter v2", "shell32 adapter v1");

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, Lines{installedLine});
    EXPECT_EQ(readText(system32() / "comdlg32.dll"), "comdlg32 adapter v2");
    EXPECT_EQ(stateRecord()["owned"]["comdlg32.dll"],
              nlohmann::json({sha256Text("comdlg32 adapter v2"), oldDigest}));
    EXPECT_EQ(stateRecord()["owned"]["shell32.dll"].size(), 1u);

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{installedLine});
    EXPECT_EQ(stateRecord()["owned"]["comdlg32.dll"], nlohmann::json({sha256Text("comdlg32 adapter v2")}));

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, Lines{reusedLine});
}

// Runs stopped after the state was written but before any module: the next run completes them.
TEST_F(FileDialogCompatibilityTest, RunStoppedAfterStateWriteIsCompleted) {
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrade" : "first installation");
        resetPrefix();
        ship("comdlg32 adapter v1", "shell32 adapter v1");
        if (upgrade) {
            ASSERT_TRUE(run(true));
            ship("comdlg32 adapter v2", "shell32 adapter v2");
        }
        const fs::path scratch = dir / "scratch";
        fs::remove_all(scratch);
        copyPrefix(prefix(), scratch);
        ASSERT_TRUE(FileDialogCompatibility::apply(testing::hostFiles(), resources(), engine.root, scratch, true, [] {},
                                                   [](auto&) {}, engine.constants));
        replaceFile(state(), readText(scratch / ".qelvanstudio-file-dialogs.json"));

        hooks = {};
        EXPECT_TRUE(run(true));
        EXPECT_EQ(hooks.notes, Lines{installedLine});
        for (const std::string& name : managedNames)
            EXPECT_EQ(readText(system32() / name), shipped[name]) << name;
        EXPECT_EQ(stateRecord()["existed"]["comdlg32.dll"], true);
        hooks = {};
        run(true);
        hooks = {};
        run(true);
        EXPECT_EQ(hooks.notes, Lines{reusedLine});
    }
}

// Without system32 there is nowhere to put the modules: the write fails after the state, and
// the next run, once system32 exists, completes the installation.
TEST_F(FileDialogCompatibilityTest, MissingSystem32FailsTheWriteAndIsCompletedLater) {
    fs::remove_all(prefix() / "drive_c");
    fs::create_directories(prefix());
    const Error error = failureOf(true);
    EXPECT_TRUE(error.is("NSPOSIXErrorDomain", ENOENT)) << error.debugDescription();
    EXPECT_EQ(stateRecord()["existed"]["comdlg32.dll"], false);
    fs::create_directories(system32());
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, Lines{installedLine});
    for (const std::string& name : managedNames) EXPECT_EQ(readText(system32() / name), shipped[name]);
}

TEST_F(FileDialogCompatibilityTest, PrepareFailureIsPassedOnAndNothingWritten) {
    const auto before = snapshot(prefix());
    hooks.duringPrepare = [] { throw Error("QelvanStudio.Test", 7, "busy"); };
    EXPECT_TRUE(failureOf(true).is("QelvanStudio.Test", 7));
    EXPECT_EQ(snapshot(prefix()), before);
}

TEST_F(FileDialogCompatibilityTest, CustomFilesArePreservedByName) {
    struct Case {
        std::string name;
        bool installFirst;
    };
    std::vector<Case> cases;
    for (const std::string& name : managedNames) {
        cases.push_back({name, false});
        cases.push_back({name, true});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + (c.installFirst ? " after installation" : " on a pristine prefix"));
        resetPrefix();
        if (c.installFirst) {
            ASSERT_TRUE(run(true));
        }
        replaceFile(system32() / c.name, "made by the user");
        const auto before = snapshot(prefix());
        for (bool enabled : {true, false}) {
            if (!enabled && !c.installFirst) continue;
            hooks = {};
            const Error error = failureOf(enabled);
            EXPECT_TRUE(error.is("QelvanStudio.FileDialogCompatibility", 1));
            EXPECT_EQ(error.description(), "检测到自定义 " + c.name + "，已保留原文件，未启用原生文件窗口。");
            EXPECT_EQ(hooks.prepares, 0);
            EXPECT_EQ(snapshot(prefix()), before);
        }
    }
}

TEST_F(FileDialogCompatibilityTest, NonRegularItemsAreRefusedByName) {
    struct Case {
        std::string item;
        std::function<void()> arrange;
    };
    const std::vector<Case> cases = {
        {".qelvanstudio-file-dialogs.json",
         [&] { fs::create_symlink(system32() / "comdlg32.dll", state()); }},
        {"comdlg32.dll",
         [&] {
             fs::remove(system32() / "comdlg32.dll");
             fs::create_symlink(engineModule(engine.root, "comdlg32.dll"), system32() / "comdlg32.dll");
         }},
        {"qelvan_fd_shell32.dll", [&] { fs::create_directories(system32() / "qelvan_fd_shell32.dll"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        resetPrefix();
        c.arrange();
        const auto before = snapshot(prefix());
        const Error error = failureOf(true);
        EXPECT_EQ(error.description(), "文件窗口桥接路径不是普通文件，已保留：" + c.item);
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_F(FileDialogCompatibilityTest, MismatchedStateIsRefused) {
    run(true);
    const nlohmann::json installed = stateRecord();
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> edits = {
        {"schema 2", [](auto& s) { s["schema"] = 2; }},
        {"owned without a name", [](auto& s) { s["owned"].erase("shell32.dll"); }},
        {"existed with an extra name", [](auto& s) { s["existed"]["extra.dll"] = false; }},
    };
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        nlohmann::json edited = installed;
        edit(edited);
        replaceFile(state(), edited.dump());
        for (bool enabled : {true, false}) {
            const Error error = failureOf(enabled);
            EXPECT_EQ(error.description(), "文件窗口桥接状态版本或内容不匹配。");
        }
    }
}

TEST_F(FileDialogCompatibilityTest, UnreadableStateIsAJsonError) {
    for (const std::string& text : {std::string("[1"), std::string(R"({"schema":1,"existed":{}})"),
                                    std::string(R"({"schema":1,"existed":{"a":1},"owned":{}})")}) {
        SCOPED_TRACE(text);
        replaceFile(state(), text);
        EXPECT_EQ(failureOf(true).domain(), "QelvanStudio.JSON");
    }
}

TEST_F(FileDialogCompatibilityTest, UnsupportedEngineIsRefusedEnablingAndDisabling) {
    run(true);
    replaceFile(engineModule(engine.root, "shell32.dll"), fakeModule("another shell32"));
    for (bool enabled : {true, false}) {
        EXPECT_EQ(failureOf(enabled).description(), "文件窗口桥接不支持此 Wine 引擎。");
    }
}

TEST_F(FileDialogCompatibilityTest, System32OutsideThePrefixIsRefused) {
    const fs::path outside = dir / "elsewhere";
    for (const char* linked : {"drive_c/windows/system32", "drive_c/windows"}) {
        SCOPED_TRACE(linked);
        resetPrefix();
        fs::create_directories(outside);
        fs::remove_all(prefix() / linked);
        fs::create_symlink(outside, prefix() / linked);
        const Error error = failureOf(true);
        EXPECT_EQ(error.description(), "文件窗口桥接的 system32 路径超出当前客户端目录，未修改。");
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

TEST_F(FileDialogCompatibilityTest, ManifestProblemsAreRefused) {
    const nlohmann::json manifest = nlohmann::json::parse(readText(resources() / "manifest.json"));
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> edits = {
        {"schema", [](auto& m) { m["schema"] = 2; }},
        {"original digest", [](auto& m) { m["originals"]["shell32"] = std::string(64, '0'); }},
        {"extra original", [](auto& m) { m["originals"]["ole32"] = std::string(64, '0'); }},
        {"extra file", [](auto& m) { m["files"]["extra.dll"] = std::string(64, '0'); }},
        {"missing file", [](auto& m) { m["files"].erase("qelvan_fd_shell32.dll"); }},
    };
    const auto before = snapshot(prefix());
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        nlohmann::json edited = manifest;
        edit(edited);
        replaceFile(resources() / "manifest.json", edited.dump());
        EXPECT_EQ(failureOf(true).description(), "文件窗口桥接清单不匹配。");
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_F(FileDialogCompatibilityTest, IntegrityProblemsNameTheFile) {
    const auto before = snapshot(prefix());
    for (const std::string& name : managedNames) {
        SCOPED_TRACE(name);
        ship("comdlg32 adapter v1", "shell32 adapter v1");
        nlohmann::json manifest = nlohmann::json::parse(readText(resources() / "manifest.json"));
        manifest["files"][name] = std::string(64, 'f');
        replaceFile(resources() / "manifest.json", manifest.dump());
        EXPECT_EQ(failureOf(true).description(), "文件窗口桥接完整性校验失败：" + name);
        EXPECT_EQ(snapshot(prefix()), before);
    }
    for (const std::string name : {"qelvan_fd_comdlg32.dll", "qelvan_fd_shell32.dll"}) {
        SCOPED_TRACE(name + " made from another engine");
        ship("comdlg32 adapter v1", "shell32 adapter v1");
        const std::string other = withMarker(fakeModule("other"), "Qelvan file dialogs x v1");
        replaceFile(resources() / name, other);
        nlohmann::json manifest = nlohmann::json::parse(readText(resources() / "manifest.json"));
        manifest["files"][name] = sha256Text(other);
        replaceFile(resources() / "manifest.json", manifest.dump());
        EXPECT_EQ(failureOf(true).description(), "文件窗口桥接完整性校验失败：" + name);
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_F(FileDialogCompatibilityTest, MissingEngineOrShippedFilesAreFileErrors) {
    for (const fs::path& path : {engineModule(engine.root, "comdlg32.dll"), resources() / "manifest.json",
                                 resources() / "qelvan_fd_shell32.dll"}) {
        SCOPED_TRACE(path);
        const std::string bytes = readText(path);
        fs::remove(path);
        EXPECT_TRUE(failureOf(true).is("NSPOSIXErrorDomain", ENOENT));
        replaceFile(path, bytes);
    }
}

TEST_F(FileDialogCompatibilityTest, ChangesDuringPrepareStopTheRun) {
    struct Case {
        const char* name;
        std::function<void()> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"state appears", [&] { replaceFile(state(), "{}"); }, "文件窗口桥接状态在准备期间发生变化。"},
        {"module replaced", [&] { replaceFile(system32() / "shell32.dll", "client update"); },
         "文件窗口桥接模块在准备期间发生变化。"},
        {"module appears", [&] { replaceFile(system32() / "qelvan_fd_comdlg32.dll", "x"); },
         "文件窗口桥接模块在准备期间发生变化。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetPrefix();
        hooks = {};
        hooks.duringPrepare = c.change;
        EXPECT_EQ(failureOf(true).description(), c.message);
        EXPECT_NE(readText(system32() / "comdlg32.dll"), shipped["comdlg32.dll"]);
    }
}

}  // namespace
}  // namespace qelvan
