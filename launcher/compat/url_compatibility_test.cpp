#include "compat/url_compatibility.h"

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


constexpr const char* customModule = "检测到自定义 WinInet 模块，已保留原文件，未覆盖 URL 兼容设置。";
constexpr const char* changedDuringPrepare = "准备期间 URL 兼容模块发生变化，已停止覆盖。";
constexpr const char* enabledLine = "Chinese URL compatibility enabled; WinInet forwarding verified";
constexpr const char* reusedLine = "Chinese URL compatibility module reused";
constexpr const char* disabledLine = "Chinese URL compatibility disabled; original Wine module restored";

unsigned modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

class URLCompatibilityTest : public ::testing::Test {
public:
    void SetUp() override {
        engine = makeSyntheticEngine(dir / "engine");
        replaceFile(target(), wine());
        shipped = writeURLCompatibility(resources(), engine.constants.wininetSHA256, wine(),
                                        "wrapper v1 forwarding to qelvanstudio_wininet");
    }

    bool run(bool enabled) {
        return URLCompatibility::apply(testing::hostFiles(), resources(), engine.root, prefix(), enabled, hooks.prepare(),
                                       hooks.note(), engine.constants);
    }
    Error failureOf(bool enabled) {
        return errorOf([&] { run(enabled); });
    }

    const std::string& wine() { return engine.modules["wininet.dll"]; }
    std::string marked() { return withMarker(wine(), "Qelvan WinInet original v1"); }
    fs::path prefix() const { return dir / "prefix"; }
    fs::path resources() const { return dir / "URLCompatibility"; }
    fs::path system32() const { return prefix() / "drive_c/windows/system32"; }
    fs::path target() const { return system32() / "wininet.dll"; }
    fs::path preserved() const { return system32() / "qelvanstudio_wininet.dll"; }
    fs::path state() const { return prefix() / ".qelvanstudio-url-compatibility.json"; }
    nlohmann::json stateRecord() const { return nlohmann::json::parse(readText(state())); }

    TempDir dir;
    SyntheticEngine engine;
    std::map<std::string, std::string> shipped;
    Hooks hooks;
};

TEST_F(URLCompatibilityTest, DisabledWithoutStateReadsNothingElse) {
    fs::remove_all(engine.root);
    fs::remove_all(resources());
    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_TRUE(hooks.notes.empty());
}

TEST_F(URLCompatibilityTest, FirstRunRecordsWineModuleAndInstallsWrapper) {
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{enabledLine});
    EXPECT_EQ(readText(target()), shipped["wininet.dll"]);
    EXPECT_EQ(readText(preserved()), marked());
    const std::string expected = R"({"originalExisted":true,"schema":1,"vendorHash":")" +
                                 sha256Text(marked()) + R"(","wrapperHashes":[")" +
                                 sha256Text(shipped["wininet.dll"]) + R"("]})";
    EXPECT_EQ(readText(state()), expected);
    for (const fs::path& path : {target(), preserved(), state()}) EXPECT_EQ(modeOf(path), 0600u) << path;
}

TEST_F(URLCompatibilityTest, PreservedModuleDiffersFromWineOnlyInItsMarker) {
    run(true);
    const std::string bytes = readText(preserved());
    ASSERT_EQ(bytes.size(), wine().size());
    EXPECT_EQ(bytes.substr(64, 26), "Qelvan WinInet original v1");
    EXPECT_EQ(bytes.substr(90, 6), std::string(6, '\0'));
    EXPECT_EQ(bytes.substr(0, 64), wine().substr(0, 64));
    EXPECT_EQ(bytes.substr(96), wine().substr(96));
}

TEST_F(URLCompatibilityTest, SecondRunReusesWithoutPreparing) {
    run(true);
    const auto before = snapshot(prefix());
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{reusedLine});
    EXPECT_EQ(snapshot(prefix()), before);
}

TEST_F(URLCompatibilityTest, DisabledRunRestoresWineModule) {
    run(true);
    hooks = {};
    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{disabledLine});
    EXPECT_EQ(readText(target()), wine());
    EXPECT_FALSE(fs::exists(preserved()));
    EXPECT_FALSE(fs::exists(state()));
    hooks = {};
    EXPECT_FALSE(run(false));
    EXPECT_TRUE(hooks.notes.empty());
}

TEST_F(URLCompatibilityTest, WithoutWineModuleTheDisabledRunRemovesTheTarget) {
    fs::remove(target());
    EXPECT_TRUE(run(true));
    EXPECT_EQ(stateRecord()["originalExisted"], false);
    EXPECT_FALSE(run(false));
    EXPECT_FALSE(fs::exists(target()));
    EXPECT_FALSE(fs::exists(preserved()));
    EXPECT_FALSE(fs::exists(state()));
}

TEST_F(URLCompatibilityTest, MissingSystem32IsCreated) {
    fs::remove_all(prefix() / "drive_c");
    EXPECT_TRUE(run(true));
    EXPECT_EQ(readText(target()), shipped["wininet.dll"]);
    EXPECT_EQ(readText(preserved()), marked());
    EXPECT_EQ(stateRecord()["originalExisted"], false);
}

TEST_F(URLCompatibilityTest, HandDeletedFilesAreRewritten) {
    run(true);
    for (const fs::path& path : {target(), preserved()}) {
        fs::remove(path);
        hooks = {};
        EXPECT_TRUE(run(true));
        EXPECT_EQ(hooks.prepares, 1);
        EXPECT_EQ(hooks.notes, std::vector<std::string>{enabledLine});
        EXPECT_TRUE(fs::exists(path));
    }
    hooks = {};
    run(true);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{reusedLine});
}

TEST_F(URLCompatibilityTest, UpgradeKeepsOldWrapperForOneRun) {
    run(true);
    const std::string oldDigest = sha256Text(shipped["wininet.dll"]);
    shipped = writeURLCompatibility(resources(), engine.constants.wininetSHA256, wine(), "wrapper v2");
    const std::string newDigest = sha256Text("wrapper v2");

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, std::vector<std::string>{enabledLine});
    EXPECT_EQ(stateRecord()["wrapperHashes"], nlohmann::json({newDigest, oldDigest}));
    EXPECT_EQ(readText(target()), "wrapper v2");

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{enabledLine});
    EXPECT_EQ(stateRecord()["wrapperHashes"], nlohmann::json({newDigest}));

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{reusedLine});
}

// A run stopped after writing its state but before its modules: the next one completes it.
TEST_F(URLCompatibilityTest, RunStoppedAfterStateWriteIsCompleted) {
    const fs::path scratch = dir / "scratch";
    copyPrefix(prefix(), scratch);
    ASSERT_TRUE(URLCompatibility::apply(testing::hostFiles(), resources(), engine.root, scratch, true, [] {}, [](auto&) {},
                                        engine.constants));
    replaceFile(state(), readText(scratch / ".qelvanstudio-url-compatibility.json"));

    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, std::vector<std::string>{enabledLine});
    EXPECT_EQ(readText(target()), shipped["wininet.dll"]);
    EXPECT_EQ(readText(preserved()), marked());
    EXPECT_EQ(stateRecord()["originalExisted"], true);
}

// An upgrade stopped after its state (which names both wrappers) was written.
TEST_F(URLCompatibilityTest, UpgradeStoppedAfterStateWriteIsCompleted) {
    run(true);
    const std::string v1 = shipped["wininet.dll"];
    const fs::path scratch = dir / "scratch";
    copyPrefix(prefix(), scratch);
    shipped = writeURLCompatibility(resources(), engine.constants.wininetSHA256, wine(), "wrapper v2");
    ASSERT_TRUE(URLCompatibility::apply(testing::hostFiles(), resources(), engine.root, scratch, true, [] {}, [](auto&) {},
                                        engine.constants));
    replaceFile(state(), readText(scratch / ".qelvanstudio-url-compatibility.json"));
    ASSERT_EQ(readText(target()), v1);

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(readText(target()), "wrapper v2");
    hooks = {};
    run(true);
    hooks = {};
    run(true);
    EXPECT_EQ(hooks.notes, std::vector<std::string>{reusedLine});
}

TEST_F(URLCompatibilityTest, PrepareFailureIsPassedOnAndNothingWritten) {
    const auto before = snapshot(prefix());
    hooks.duringPrepare = [] { throw Error("QelvanStudio.Test", 7, "busy"); };
    const Error error = failureOf(true);
    EXPECT_TRUE(error.is("QelvanStudio.Test", 7));
    EXPECT_EQ(snapshot(prefix()), before);
}

struct CustomCase {
    const char* name;
    std::function<void(URLCompatibilityTest&)> arrange;
    bool installFirst;
};

TEST_F(URLCompatibilityTest, CustomModulesArePreserved) {
    const std::vector<CustomCase> cases = {
        {"user target on a pristine prefix",
         [](auto& t) { replaceFile(t.target(), "someone's wininet"); }, false},
        {"preserved module without a state",
         [](auto& t) { replaceFile(t.preserved(), t.marked()); }, false},
        {"unrecorded target with a state",
         [](auto& t) { replaceFile(t.target(), "someone's wininet"); }, true},
        {"preserved module that is not the marked copy",
         [](auto& t) { replaceFile(t.preserved(), t.wine()); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(prefix());
        replaceFile(target(), wine());
        if (c.installFirst) {
            ASSERT_TRUE(run(true));
        }
        c.arrange(*this);
        const auto before = snapshot(prefix());
        for (bool enabled : {true, false}) {
            if (!enabled && !c.installFirst) continue;
            hooks = {};
            const Error error = failureOf(enabled);
            EXPECT_TRUE(error.is("QelvanStudio.URLCompatibility", 1));
            EXPECT_EQ(error.description(), customModule);
            EXPECT_EQ(hooks.prepares, 0);
            EXPECT_EQ(snapshot(prefix()), before);
        }
    }
}

TEST_F(URLCompatibilityTest, NonRegularItemsAreRefusedByName) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string item;
    };
    const std::vector<Case> cases = {
        {"state link", [&] { fs::create_symlink(target(), state()); },
         ".qelvanstudio-url-compatibility.json"},
        {"target link", [&] {
             fs::remove(target());
             fs::create_symlink(engineModule(engine.root, "wininet.dll"), target());
         }, "wininet.dll"},
        {"preserved directory", [&] { fs::create_directories(preserved()); },
         "qelvanstudio_wininet.dll"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(prefix());
        replaceFile(target(), wine());
        c.arrange();
        const auto before = snapshot(prefix());
        const Error error = failureOf(true);
        EXPECT_EQ(error.description(), "URL 兼容模块路径不是普通文件，已保留原文件：" + c.item);
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_F(URLCompatibilityTest, StateProblemsAreRefused) {
    run(true);
    const nlohmann::json installed = stateRecord();
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"schema 2", [](auto& s) { s["schema"] = 2; }, "未知的 URL 兼容模块状态版本。"},
        {"altered vendorHash", [](auto& s) { s["vendorHash"] = std::string(64, 'a'); },
         "URL 兼容模块状态与原 Wine 模块不匹配。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json edited = installed;
        c.edit(edited);
        replaceFile(state(), edited.dump());
        // A target that would be refused when read shows that system32 is not read first.
        fs::remove(target());
        fs::create_directories(target());
        for (bool enabled : {true, false}) {
            const Error error = failureOf(enabled);
            EXPECT_TRUE(error.is("QelvanStudio.URLCompatibility", 1));
            EXPECT_EQ(error.description(), c.message);
        }
        fs::remove_all(target());
        replaceFile(target(), shipped["wininet.dll"]);
    }
}

TEST_F(URLCompatibilityTest, UnreadableStateIsAJsonError) {
    for (const std::string& text : {std::string("{not json"),
                                   std::string(R"({"schema":1,"originalExisted":true,"vendorHash":"x"})"),
                                   std::string(R"({"schema":"1","originalExisted":true,"vendorHash":"x","wrapperHashes":[]})")}) {
        SCOPED_TRACE(text);
        replaceFile(state(), text);
        EXPECT_EQ(failureOf(true).domain(), "QelvanStudio.JSON");
    }
}

TEST_F(URLCompatibilityTest, StateWithUndeclaredMemberIsRead) {
    run(true);
    nlohmann::json record = stateRecord();
    record["comment"] = "written by hand";
    replaceFile(state(), record.dump());
    hooks = {};
    EXPECT_TRUE(run(true));
    // The state is not byte-identical to the one the run computes, so it is rewritten.
    EXPECT_EQ(hooks.notes, std::vector<std::string>{enabledLine});
    EXPECT_FALSE(stateRecord().contains("comment"));
}

TEST_F(URLCompatibilityTest, UnsupportedEngineIsRefusedEnablingAndDisabling) {
    run(true);
    replaceFile(engineModule(engine.root, "wininet.dll"), fakeModule("another wininet"));
    for (bool enabled : {true, false}) {
        const Error error = failureOf(enabled);
        EXPECT_EQ(error.description(), "URL 兼容模块不支持此 Wine 引擎，请使用已验证的版本。");
    }
}

TEST_F(URLCompatibilityTest, ManifestAndIntegrityProblemsAreRefused) {
    const nlohmann::json manifest = nlohmann::json::parse(readText(resources() / "manifest.json"));
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        std::function<void()> arrange;
        std::string message;
    };
    const std::string manifestMessage = "URL 兼容模块清单不匹配。";
    const std::string integrityMessage = "URL 兼容模块完整性校验失败，请重新打包。";
    const std::string otherMarked = withMarker(wine(), "Qelvan WinInet original v2");
    const std::vector<Case> cases = {
        {"schema", [](auto& m) { m["schema"] = 2; }, nullptr, manifestMessage},
        {"original digest", [](auto& m) { m["originalSHA256"] = std::string(64, '0'); }, nullptr,
         manifestMessage},
        {"extra file", [](auto& m) { m["files"]["extra.dll"] = std::string(64, '0'); }, nullptr,
         manifestMessage},
        {"missing file", [](auto& m) { m["files"].erase("qelvanstudio_wininet.dll"); }, nullptr,
         manifestMessage},
        {"wrapper digest", [](auto& m) { m["files"]["wininet.dll"] = std::string(64, '0'); }, nullptr,
         integrityMessage},
        {"marked copy digest",
         [](auto& m) { m["files"]["qelvanstudio_wininet.dll"] = std::string(64, '0'); }, nullptr,
         integrityMessage},
        {"marked copy not made from this engine",
         [&](auto& m) { m["files"]["qelvanstudio_wininet.dll"] = sha256Text(otherMarked); },
         [&] { replaceFile(resources() / "qelvanstudio_wininet.dll", otherMarked); },
         integrityMessage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        shipped = writeURLCompatibility(resources(), engine.constants.wininetSHA256, wine(),
                                        shipped["wininet.dll"]);
        nlohmann::json edited = manifest;
        c.edit(edited);
        replaceFile(resources() / "manifest.json", edited.dump());
        if (c.arrange) c.arrange();
        const auto before = snapshot(prefix());
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is("QelvanStudio.URLCompatibility", 1));
        EXPECT_EQ(error.description(), c.message);
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_F(URLCompatibilityTest, MissingShippedFilesAndEngineAreFileErrors) {
    for (const fs::path& path : {resources() / "manifest.json", resources() / "wininet.dll",
                                 engineModule(engine.root, "wininet.dll")}) {
        SCOPED_TRACE(path);
        const std::string bytes = readText(path);
        fs::remove(path);
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is("NSPOSIXErrorDomain", ENOENT));
        replaceFile(path, bytes);
    }
}

TEST_F(URLCompatibilityTest, ChangesDuringPrepareStopTheRun) {
    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const std::vector<Case> cases = {
        {"target", [&] { replaceFile(target(), "client wrote this"); }},
        {"preserved module", [&] { replaceFile(preserved(), marked()); }},
        {"state", [&] { replaceFile(state(), "{}"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(prefix());
        replaceFile(target(), wine());
        hooks = {};
        hooks.duringPrepare = c.change;
        const Error error = failureOf(true);
        EXPECT_EQ(error.description(), changedDuringPrepare);
        EXPECT_FALSE(fs::exists(target()) && readText(target()) == shipped["wininet.dll"]);
    }
}

}  // namespace
}  // namespace qelvan
