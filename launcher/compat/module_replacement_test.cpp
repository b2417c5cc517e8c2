// The procedure both shipped module sets share, run through each module's own entry point: every
// case runs once for the URL wrapper and once for the file-dialog adapters. The texts, names and
// state encodings expected here are written out independently of the launcher's code.

#include "compat/module_replacement.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <optional>
#include <ostream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compat/file_dialog_compatibility.h"
#include "compat/url_compatibility.h"
#include "compat/module_digest_cache.h"
#include "platform/mapped_file.h"
#include "platform/sha256.h"
#include "support/dll_fixture.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using Json = nlohmann::json;
using Lines = std::vector<std::string>;
using Apply = decltype(&URLCompatibility::apply);

// What a preserved module should look like, kept apart from the shipped bytes so tests can build
// the expected file themselves. marked() writes the marker into the engine module's bytes, and the
// marker test pads the text to 32 bytes with zeros before comparing.
struct PreservedModule {
    std::string name;
    std::string engineModule;
    std::string marker;  // the text before the zero padding
};

// One module set as its tests see it.
struct ModuleUnderTest {
    // Also the suffix of each generated test name, so it has to stay unique and use only
    // characters GoogleTest accepts there: letters, digits and underscores.
    const char* name;
    Apply apply;
    std::string resourcesName;
    std::string stateName;
    std::string domain;
    std::vector<std::string> engineModules;
    // The union of the replaced names and the preserved ones. Tests loop over it where both kinds
    // follow one rule, and over the two narrower lists where they differ: a replaced file goes
    // back to Wine's bytes on removal, a preserved one disappears.
    std::vector<std::string> managed;   // in the module's list order
    std::vector<std::string> replaced;  // hold the engine module of the same name when pristine
    std::vector<PreservedModule> preserved;
    // Writes the bundle directory with the adapters or wrapper of `version`; file name to bytes.
    std::function<std::map<std::string, std::string>(const fs::path&, SyntheticEngine&, const std::string& version)> ship;

    // The exact state text for what existed and what is owned.
    std::function<std::string(const std::map<std::string, bool>&, const std::map<std::string, Lines>&)> stateText;
    // These two accessors hide that the sets lay out their records differently, so the shared
    // tests can ask about one file without knowing the encoding. The owned digests come back as a
    // JSON array for either set, even where the record holds a single string.
    std::function<Json(const Json& state, const std::string& file)> ownedOf;
    std::function<Json(const Json& state, const std::string& file)> existedOf;

    // One edit that leaves the record decodable but wrong for the set, with the text the refusal
    // must carry. Records that fail to decode belong in unreadableStates, because they give a JSON
    // error and not one of the set's own.
    struct StateEdit {
        const char* name;
        std::function<void(Json&)> edit;
        std::string message;
    };
    std::vector<StateEdit> refusedStates;
    std::vector<std::string> unreadableStates;
    // Edits that are added to the manifest cases common to both sets. They sit here because each
    // manifest names its engine's original digests in its own way.
    std::vector<std::pair<const char*, std::function<void(Json&)>>> manifestOfAnotherEngine;

    std::string notRegular;
    std::string unsupportedEngine;
    std::function<std::string(const std::string&)> customFile;
    std::string manifestMismatch;
    std::function<std::string(const std::string&)> integrity;
    std::string stateChanged;
    std::string modulesChanged;
    std::string reusedLine;
    std::string installedLine;
    std::string removedLine;

    // Every change a run makes, in order: "write STATE" for the state file, "write NAME" for
    // system32/NAME, likewise "remove".
    Lines installChanges;
    // Holds no preserved module for either set: the marked copies are made from the engine's
    // modules and a fixed marker, so a new shipped version leaves their bytes as they were and
    // only the replaced modules are written.
    Lines upgradeChanges;
    Lines removalChanges;
    Lines removalOverWineModulesChanges;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter. Without it the framework would fall back to dumping the struct's raw bytes into the
// test output.
void PrintTo(const ModuleUnderTest& module, std::ostream* out) { *out << module.name; }

// Builds the compact JSON array by hand, so the expected state text does not depend on the JSON
// library. The opening bracket makes the size 1, so only later items get a comma: digests a and b
// give ["a","b"], and an empty list gives []. Nothing is escaped, which is fine for hexadecimal
// digests.
std::string jsonList(const Lines& digests) {
    std::string text = "[";
    for (const std::string& digest : digests) text += (text.size() > 1 ? ",\"" : "\"") + digest + "\"";
    return text + "]";
}

// Expectations for the set with one replaced and one preserved module. Its record is flat: one
// flag for whether wininet.dll existed, one digest for the marked copy and a list for the wrapper.
ModuleUnderTest urlModule() {
    ModuleUnderTest m;
    m.name = "URLCompatibility";
    m.apply = &URLCompatibility::apply;
    m.resourcesName = "URLCompatibility";
    m.stateName = ".qelvanstudio-url-compatibility.json";
    m.domain = "QelvanStudio.URLCompatibility";
    m.engineModules = {"wininet.dll"};
    m.managed = {"wininet.dll", "qelvanstudio_wininet.dll"};
    m.replaced = {"wininet.dll"};
    m.preserved = {{"qelvanstudio_wininet.dll", "wininet.dll", "Qelvan WinInet original v1"}};
    // The engine's constants are passed by reference and the bundle is written from the same
    // synthetic engine the prefix is filled from, so the digests in the manifest and the modules
    // in system32 agree until a test breaks one of them.
    m.ship = [](const fs::path& directory, SyntheticEngine& engine, const std::string& version) {
        return writeURLCompatibility(directory, engine.constants.wininetSHA256, engine.modules["wininet.dll"],
                                     "wrapper " + version + " forwarding to qelvanstudio_wininet");
    };
    // Members appear in sorted order without whitespace, because the first-run test compares the
    // file's text exactly. Only the first digest of the preserved module is used, as the record
    // has room for just one there, while the wrapper's digests go in as a list.
    m.stateText = [](const std::map<std::string, bool>& existed, const std::map<std::string, Lines>& owned) {
        return std::string(R"({"originalExisted":)") + (existed.at("wininet.dll") ? "true" : "false") +
               R"(,"schema":1,"vendorHash":")" + owned.at("qelvanstudio_wininet.dll").at(0) +
               R"(","wrapperHashes":)" + jsonList(owned.at("wininet.dll")) + "}";
    };
    m.ownedOf = [](const Json& state, const std::string& file) {
        return file == "wininet.dll" ? state["wrapperHashes"] : Json::array({state["vendorHash"]});
    };
    // The record has no flag for the preserved module, so the answer for it is a constant false,
    // the same value the other set's record stores for its preserved modules after a first run.
    m.existedOf = [](const Json& state, const std::string& file) {
        return file == "wininet.dll" ? state["originalExisted"] : Json(false);
    };
    // The altered digest is still 64 hexadecimal characters, so the record decodes normally and is
    // refused only because it names another marked copy than the one made from this engine.
    m.refusedStates = {
        {"schema 2", [](Json& s) { s["schema"] = 2; }, "未知的 URL 兼容模块状态版本。"},
        {"altered vendorHash", [](Json& s) { s["vendorHash"] = std::string(64, 'a'); },
         "URL 兼容模块状态与原 Wine 模块不匹配。"},
    };
    // Three ways for decoding to fail: text that is not JSON, a record lacking wrapperHashes, and
    // a schema given as a string where a number is expected.
    m.unreadableStates = {"{not json", R"({"schema":1,"originalExisted":true,"vendorHash":"x"})",
                          R"({"schema":"1","originalExisted":true,"vendorHash":"x","wrapperHashes":[]})"};
    m.manifestOfAnotherEngine = {
        {"original digest", [](Json& manifest) { manifest["originalSHA256"] = std::string(64, '0'); }},
    };
    m.notRegular = "URL 兼容模块路径不是普通文件，已保留原文件：";
    m.unsupportedEngine = "URL 兼容模块不支持此 Wine 引擎，请使用已验证的版本。";
    // The file name is ignored because this set shows one fixed text whichever of its two files is
    // the foreign one. The file-dialog set puts the name into its text.
    m.customFile = [](const std::string&) {
        return "检测到自定义 WinInet 模块，已保留原文件，未覆盖 URL 兼容设置。";
    };
    m.manifestMismatch = "URL 兼容模块清单不匹配。";
    m.integrity = [](const std::string&) { return "URL 兼容模块完整性校验失败，请重新打包。"; };
    // This set has one text for both kinds of change, so its tests cannot tell whether the state
    // or a module was noticed first. The file-dialog set, with two texts, is the one that pins
    // that order.
    m.stateChanged = m.modulesChanged = "准备期间 URL 兼容模块发生变化，已停止覆盖。";
    m.reusedLine = "Chinese URL compatibility module reused";
    m.installedLine = "Chinese URL compatibility enabled; WinInet forwarding verified";
    m.removedLine = "Chinese URL compatibility disabled; original Wine module restored";
    m.installChanges = {"write STATE", "write qelvanstudio_wininet.dll", "write wininet.dll"};
    m.upgradeChanges = {"write STATE", "write wininet.dll"};
    m.removalChanges = {"write wininet.dll", "remove qelvanstudio_wininet.dll", "remove STATE"};
    // Wine's module is written back even where it already is.
    m.removalOverWineModulesChanges = m.removalChanges;
    return m;
}

// Expectations for the set with two replaced and two preserved modules. Having two of each lets
// the shared tests see ordering and partial cases that a single pair cannot show, such as both
// preserved copies being written before either replaced module.
ModuleUnderTest fileDialogModule() {
    ModuleUnderTest m;
    m.name = "FileDialogCompatibility";
    m.apply = &FileDialogCompatibility::apply;
    m.resourcesName = "FileDialogBridge";
    m.stateName = ".qelvanstudio-file-dialogs.json";
    m.domain = "QelvanStudio.FileDialogCompatibility";
    m.engineModules = {"comdlg32.dll", "shell32.dll"};
    m.managed = {"comdlg32.dll", "qelvan_fd_comdlg32.dll", "shell32.dll", "qelvan_fd_shell32.dll"};
    m.replaced = {"comdlg32.dll", "shell32.dll"};
    m.preserved = {{"qelvan_fd_comdlg32.dll", "comdlg32.dll", "Qelvan file dialogs comdlg32 v1"},
                   {"qelvan_fd_shell32.dll", "shell32.dll", "Qelvan file dialogs shell32 v1"}};
    m.ship = [](const fs::path& directory, SyntheticEngine& engine, const std::string& version) {
        return writeFileDialogBridge(directory, engine.constants.fileDialogOriginals, engine.modules["comdlg32.dll"],
                                     engine.modules["shell32.dll"], "comdlg32 adapter " + version,
                                     "shell32 adapter " + version);
    };
    m.stateText = [](const std::map<std::string, bool>& existed, const std::map<std::string, Lines>& owned) {
        // Members in sorted order at every level, no whitespace.
        std::string existedText, ownedText;
        // A std::map iterates in key order, which gives the sorted members the exact comparison
        // needs. The separator depends on the text being empty, so the first name gets only its
        // opening quote and later ones get a comma before it.
        for (const auto& [name, was] : existed)
            existedText += (existedText.empty() ? "\"" : ",\"") + name + "\":" + (was ? "true" : "false");
        for (const auto& [name, digests] : owned)
            ownedText += (ownedText.empty() ? "\"" : ",\"") + name + "\":" + jsonList(digests);
        return R"({"existed":{)" + existedText + R"(},"owned":{)" + ownedText + R"(},"schema":1})";
    };
    // The record is const here, and the JSON library does not allow a missing key in a const
    // lookup. Callers must therefore ask only for managed names, and only of a record in which
    // both maps are complete.
    m.ownedOf = [](const Json& state, const std::string& file) { return state["owned"][file]; };
    m.existedOf = [](const Json& state, const std::string& file) { return state["existed"][file]; };
    const std::string mismatched = "文件窗口桥接状态版本或内容不匹配。";
    // The second and third edits show that both maps must hold exactly the managed names: one name
    // too few and one too many are refused with the same text as a wrong schema.
    m.refusedStates = {
        {"schema 2", [](Json& s) { s["schema"] = 2; }, mismatched},
        {"owned without a name", [](Json& s) { s["owned"].erase("shell32.dll"); }, mismatched},
        {"existed with an extra name", [](Json& s) { s["existed"]["extra.dll"] = false; }, mismatched},
    };
    // The first text is cut off, the second lacks the owned member, and the third has the number 1
    // where a boolean is expected. They must fail as JSON errors, before the set compares names or
    // the schema.
    m.unreadableStates = {"[1", R"({"schema":1,"existed":{}})", R"({"schema":1,"existed":{"a":1},"owned":{}})"};
    m.manifestOfAnotherEngine = {
        {"original digest", [](Json& manifest) { manifest["originals"]["shell32"] = std::string(64, '0'); }},
        {"extra original", [](Json& manifest) { manifest["originals"]["ole32"] = std::string(64, '0'); }},
    };
    m.notRegular = "文件窗口桥接路径不是普通文件，已保留：";
    m.unsupportedEngine = "文件窗口桥接不支持此 Wine 引擎。";
    m.customFile = [](const std::string& name) {
        return "检测到自定义 " + name + "，已保留原文件，未启用原生文件窗口。";
    };
    m.manifestMismatch = "文件窗口桥接清单不匹配。";
    m.integrity = [](const std::string& name) { return "文件窗口桥接完整性校验失败：" + name; };
    m.stateChanged = "文件窗口桥接状态在准备期间发生变化。";
    m.modulesChanged = "文件窗口桥接模块在准备期间发生变化。";
    m.reusedLine = "Native file-dialog adapters reused";
    m.installedLine = "Native file-dialog adapters installed; unsupported dialogs keep Wine behavior";
    m.removedLine = "Native file-dialog adapters removed; original Wine dialogs restored";
    m.installChanges = {"write STATE", "write qelvan_fd_comdlg32.dll", "write qelvan_fd_shell32.dll",
                        "write comdlg32.dll", "write shell32.dll"};
    m.upgradeChanges = {"write STATE", "write comdlg32.dll", "write shell32.dll"};
    // Wine's modules are back under their own names before the preserved copies go, so a shipped
    // adapter never stands there without the module it forwards to. The state goes last, which
    // lets a removal that stops half-way be taken up again.
    m.removalChanges = {"write comdlg32.dll", "write shell32.dll", "remove qelvan_fd_comdlg32.dll",
                        "remove qelvan_fd_shell32.dll", "remove STATE"};
    // A module already holding Wine's bytes is left as it is.
    m.removalOverWineModulesChanges = {"remove qelvan_fd_comdlg32.dll", "remove qelvan_fd_shell32.dll",
                                       "remove STATE"};
    return m;
}

// Uses lstat, so a symbolic link reports its own mode and not its target's. The struct starts
// zeroed, so for a missing file the result is 0, which no expectation of 0600 can match.
unsigned modeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Tells a file that was left alone from one that was written again with equal contents, which
// comparing bytes cannot do. As in modeOf, a missing file gives 0.
ino_t inodeOf(const fs::path& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_ino;
}

// snapshot() with each regular file's permission bits before its contents.
std::map<std::string, std::string> snapshotWithModes(const fs::path& directory) {
    std::map<std::string, std::string> items = snapshot(directory);
    for (auto& [name, contents] : items) {
        // The type is checked without following links, so symbolic links and directories keep the
        // plain entry from snapshot() and only real files get a mode prefix.
        const fs::path path = directory / name;
        if (fs::is_regular_file(fs::symlink_status(path))) {
            // Room for the four octal digits, the space and the terminating zero, six bytes in
            // total. modeOf masks with 07777, so the number cannot grow beyond four digits; mode
            // 0600 becomes "0600 " in front of the contents.
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o ", modeOf(path));
            contents = mode + contents;
        }
    }
    return items;
}

// Gives each test its own temporary directory with an engine, a prefix and a bundle that fit
// together. Tests change one of the three, run the module's entry point through run() or runOn(),
// and look at the returned value, the recorded hooks and the files on disk.
class ModuleReplacementTest : public ::testing::TestWithParam<ModuleUnderTest> {
public:
    void SetUp() override {
        // The engine has to come first: resetPrefix() and ship() both take module bytes from it,
        // and would otherwise copy empty contents.
        engine = makeSyntheticEngine(dir / "engine");
        resetPrefix();
        ship("v1");
    }

    const ModuleUnderTest& module() const { return GetParam(); }
    // Rewrites the bundle and remembers the bytes it should install. Tests call it again both to
    // move to a new version and to undo damage they did to the bundle.
    void ship(const std::string& version) { shipped = module().ship(resources(), engine, version); }
    // A prefix as Wine makes it: the engine's modules in their places, nothing of the launcher.
    void resetPrefix() {
        // The state file lies in the prefix's root, so this forgets an earlier installation along
        // with its modules. The bundle, the engine and the digest record are outside the prefix
        // and stay.
        fs::remove_all(prefix());
        for (const std::string& name : module().replaced) replaceFile(system32() / name, wine(name));
    }
    bool run(bool enabled) { return runOn(testing::hostFiles(), enabled); }
    bool runOn(FileSystem& files, bool enabled) {
        // Runs without kept digests until loadKeptDigests() sets the pointer. The hooks are passed
        // afresh on each call, but their counts add up across runs, so tests reset them with hooks
        // = {} before the run they want to measure.
        return module().apply(files, resources(), engine.root, prefix(), enabled, hooks.prepare(), hooks.note(),
                              engine.constants, digests);
    }
    Error failureOf(bool enabled) {
        return errorOf([&] { run(enabled); });
    }
    // What the FaultyFileSystem records for one of the module's change lines.
    Lines expanded(const Lines& changes) const {
        // Turns the short change lines into the full paths the recorder logs. In "write STATE" the
        // space is at 5, so the first 6 characters, "write ", are kept and STATE becomes the state
        // file's path; other items become paths in system32. The order is preserved, since that is
        // what the tests compare.
        Lines paths;
        for (const std::string& change : changes) {
            const auto space = change.find(' ');
            const std::string item = change.substr(space + 1);
            paths.push_back(change.substr(0, space + 1) +
                            (item == "STATE" ? state() : system32() / item).string());
        }
        return paths;
    }

    // Looks up with operator[], so a name the engine does not have would quietly yield empty bytes
    // and be added to the map. Callers pass names from the module's own lists.
    const std::string& wine(const std::string& name) { return engine.modules[name]; }
    // Builds the expected marked copy from the engine's bytes and not from the bundle, so a wrong
    // shipped copy cannot vouch for itself.
    std::string marked(const PreservedModule& preserved) {
        return withMarker(wine(preserved.engineModule), preserved.marker);
    }
    fs::path prefix() const { return dir / "prefix"; }
    fs::path resources() const { return dir / module().resourcesName; }
    fs::path system32() const { return prefix() / "drive_c/windows/system32"; }
    fs::path state() const { return prefix() / module().stateName; }
    Json stateRecord() const { return Json::parse(readText(state())); }

    // Declared first so that it is destroyed last, after the members that work with files inside
    // it.
    TempDir dir;
    SyntheticEngine engine;
    std::map<std::string, std::string> shipped;
    Hooks hooks;
    ModuleDigestCache* digests = nullptr;

    // The kept digests a start reads from digestRecord(), under a clock a minute ahead: the
    // test's files, written just now, count as settled. Each call loads the record anew.
    void loadKeptDigests() {
        // emplace destroys the previous cache and builds a new one from the file, so findings that
        // were not saved are lost. That is what makes each call behave like a new start of the
        // launcher.
        keptDigests.emplace(ModuleDigestCache::load(testing::hostFiles(), digestRecord(), keptClock));
        digests = &*keptDigests;
    }
    // Needs an earlier loadKeptDigests(), since it dereferences the optional without a check.
    void saveKeptDigests() { keptDigests->save(testing::hostFiles()); }
    fs::path digestRecord() const { return dir / "digests.json"; }

    std::optional<ModuleDigestCache> keptDigests;
    const std::time_t keptClock = std::time(nullptr) + 60;
};

TEST_P(ModuleReplacementTest, DisabledWithoutStateReadsNothingElse) {
    // With the engine and the bundle gone, reading either would fail the run, so a plain false
    // shows that neither was looked at.
    fs::remove_all(engine.root);
    fs::remove_all(resources());
    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_TRUE(hooks.notes.empty());
}

TEST_P(ModuleReplacementTest, FirstRunRecordsWhatExistedAndInstalls) {
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{module().installedLine});
    std::map<std::string, bool> existed;
    std::map<std::string, Lines> owned;
    for (const std::string& name : module().managed) {
        EXPECT_EQ(readText(system32() / name), shipped[name]) << name;
        // On a pristine prefix only the replaced names are present, so the preserved ones must be
        // recorded as not having existed. A removal relies on this difference to decide between
        // writing Wine's module back and deleting the file.
        existed[name] = std::find(module().replaced.begin(), module().replaced.end(), name) != module().replaced.end();
        owned[name] = {sha256Text(shipped[name])};
    }
    // Compares the text and not the parsed record, because the launcher decides whether a state
    // needs rewriting by its bytes: a change in member order or spacing would make an existing
    // installation run through a change again.
    EXPECT_EQ(readText(state()), module().stateText(existed, owned));
    // Written with the flushed private write: owner-only, whatever was there before.
    for (const std::string& name : module().managed) EXPECT_EQ(modeOf(system32() / name), 0600u) << name;
    EXPECT_EQ(modeOf(state()), 0600u);
}

TEST_P(ModuleReplacementTest, PreservedModulesDifferFromWineOnlyInTheirMarker) {
    run(true);
    for (const PreservedModule& preserved : module().preserved) {
        SCOPED_TRACE(preserved.name);
        const std::string bytes = readText(system32() / preserved.name);
        const std::string& original = wine(preserved.engineModule);
        ASSERT_EQ(bytes.size(), original.size());
        std::string marker = preserved.marker;
        // The marker area is 32 bytes, from offset 64 up to but not including 96. The next checks
        // compare the area itself, then the 64 bytes before it and the rest after it with Wine's
        // module, so together they cover the whole file.
        marker.resize(32, '\0');
        EXPECT_EQ(bytes.substr(64, 32), marker);
        EXPECT_EQ(bytes.substr(0, 64), original.substr(0, 64));
        EXPECT_EQ(bytes.substr(96), original.substr(96));
    }
}

TEST_P(ModuleReplacementTest, SecondRunReusesWithoutPreparing) {
    run(true);
    // Modes are part of the comparison, so a reusing run may not even change permissions.
    const auto before = snapshotWithModes(prefix());
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
    EXPECT_EQ(snapshotWithModes(prefix()), before);
}

TEST_P(ModuleReplacementTest, DisabledRunRestoresWhatExisted) {
    run(true);
    hooks = {};
    EXPECT_FALSE(run(false));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{module().removedLine});
    for (const std::string& name : module().replaced) {
        EXPECT_EQ(readText(system32() / name), wine(name)) << name;
        EXPECT_EQ(modeOf(system32() / name), 0600u) << name;
    }
    for (const PreservedModule& preserved : module().preserved) EXPECT_FALSE(fs::exists(system32() / preserved.name));
    EXPECT_FALSE(fs::exists(state()));
    // The state is gone after the removal, so this run takes the early return: it succeeds but
    // logs nothing, not even the removal line.
    hooks = {};
    EXPECT_FALSE(run(false));
    EXPECT_TRUE(hooks.notes.empty());
}

TEST_P(ModuleReplacementTest, DisabledRunRemovesWhatDidNotExist) {
    // Takes away one module at a time. With two replaced modules this shows that the record is
    // kept per file: the missing one is deleted again on removal while its neighbour still gets
    // Wine's bytes back.
    for (const std::string& missing : module().replaced) {
        SCOPED_TRACE(missing);
        resetPrefix();
        fs::remove(system32() / missing);
        ASSERT_TRUE(run(true));
        EXPECT_EQ(module().existedOf(stateRecord(), missing), false);
        EXPECT_FALSE(run(false));
        for (const std::string& name : module().replaced) {
            if (name == missing)
                EXPECT_FALSE(fs::exists(system32() / name));
            else
                EXPECT_EQ(readText(system32() / name), wine(name)) << name;
        }
        for (const PreservedModule& preserved : module().preserved) EXPECT_FALSE(fs::exists(system32() / preserved.name));
        EXPECT_FALSE(fs::exists(state()));
    }
}

TEST_P(ModuleReplacementTest, HandDeletedFileIsRewrittenAlone) {
    run(true);
    for (const std::string& deleted : module().managed) {
        SCOPED_TRACE(deleted);
        // Taken anew for each deleted file, because the repair in the previous round gave that
        // file a new inode.
        std::map<std::string, ino_t> inodes;
        for (const std::string& name : module().managed) inodes[name] = inodeOf(system32() / name);
        const std::string stateBefore = readText(state());
        fs::remove(system32() / deleted);
        hooks = {};
        EXPECT_TRUE(run(true));
        EXPECT_EQ(hooks.prepares, 1);
        EXPECT_EQ(hooks.notes, Lines{module().installedLine});
        EXPECT_EQ(readText(system32() / deleted), shipped[deleted]);
        for (const std::string& name : module().managed) {
            if (name != deleted) {
                EXPECT_EQ(inodeOf(system32() / name), inodes[name]) << name;
            }
        }
        // The repair must not record the file as absent before installation just because it is
        // missing now. If it did, a later removal would delete the module instead of restoring
        // Wine's.
        EXPECT_EQ(readText(state()), stateBefore);
    }
    hooks = {};
    run(true);
    EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
}

TEST_P(ModuleReplacementTest, UpgradeKeepsOldDigestsForOneRun) {
    run(true);
    const std::map<std::string, std::string> old = shipped;
    ship("v2");

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, Lines{module().installedLine});
    for (const std::string& name : module().replaced) {
        EXPECT_EQ(readText(system32() / name), shipped[name]) << name;
        // The new digest comes first and the replaced one second. While both are listed, a file
        // holding either version counts as the launcher's own, so an upgrade that stops between
        // two modules can still be continued.
        EXPECT_EQ(module().ownedOf(stateRecord(), name), Json({sha256Text(shipped[name]), sha256Text(old.at(name))}));
    }
    for (const PreservedModule& preserved : module().preserved)
        EXPECT_EQ(module().ownedOf(stateRecord(), preserved.name), Json({sha256Text(marked(preserved))}));

    // The modules are already the new ones, but the state still lists two digests where one is now
    // enough. Rewriting it counts as a change, so this run prepares and logs an installation; only
    // the run after it finds nothing to do.
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{module().installedLine});
    for (const std::string& name : module().replaced)
        EXPECT_EQ(module().ownedOf(stateRecord(), name), Json({sha256Text(shipped[name])}));

    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
}

// Runs stopped after the state was written but before any module: the next run completes them.
TEST_P(ModuleReplacementTest, RunStoppedAfterStateWriteIsCompleted) {
    for (bool upgrade : {false, true}) {
        SCOPED_TRACE(upgrade ? "upgrade" : "first installation");
        resetPrefix();
        ship("v1");
        if (upgrade) {
            ASSERT_TRUE(run(true));
            ship("v2");
        }
        // A complete run on a copy of the prefix produces the state such a run writes. Copying
        // only that state back leaves the real prefix with the new record and the old modules,
        // just as a stop right after the state write would.
        const fs::path scratch = dir / "scratch";
        fs::remove_all(scratch);
        copyPrefix(prefix(), scratch);
        ASSERT_TRUE(module().apply(testing::hostFiles(), resources(), engine.root, scratch, true, [] {},
                                   [](auto&) {}, engine.constants, nullptr));
        replaceFile(state(), readText(scratch / module().stateName));

        hooks = {};
        EXPECT_TRUE(run(true));
        EXPECT_EQ(hooks.notes, Lines{module().installedLine});
        for (const std::string& name : module().managed) EXPECT_EQ(readText(system32() / name), shipped[name]) << name;
        // The completing run finds a state already there and must carry its flags over, so Wine's
        // modules are still known to have existed.
        for (const std::string& name : module().replaced) EXPECT_EQ(module().existedOf(stateRecord(), name), true);
        // After an upgrade one more run is needed to drop the old digests; after a first
        // installation it changes nothing. By the run after that, both cases must have settled
        // into reuse.
        hooks = {};
        run(true);
        hooks = {};
        run(true);
        EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
    }
}

TEST_P(ModuleReplacementTest, PrepareFailureIsPassedOnAndNothingWritten) {
    const auto before = snapshotWithModes(prefix());
    // The error has a domain and code that the module sets do not use, so matching them shows it
    // was passed on unchanged and not wrapped in one of the set's own texts. The unchanged
    // snapshot shows that nothing is written ahead of prepare.
    hooks.duringPrepare = [] { throw Error("QelvanStudio.Test", 7, "busy"); };
    EXPECT_TRUE(failureOf(true).is("QelvanStudio.Test", 7));
    EXPECT_EQ(snapshotWithModes(prefix()), before);
}

TEST_P(ModuleReplacementTest, CustomFilesArePreserved) {
    struct Case {
        std::string file;
        bool installFirst;
        std::string contents;
        std::string what;
    };
    std::vector<Case> cases;
    for (const std::string& name : module().managed) {
        cases.push_back({name, false, "made by the user", "a user's file on a pristine prefix"});
        cases.push_back({name, true, "made by the user", "a user's file after installation"});
    }
    // Contents the procedure knows, found where they prove nothing. Without a state, even the
    // exact marked copy could be someone else's file; with a state, Wine's plain module under the
    // new name is neither absent nor a recorded content. With the user-file cases this makes 6
    // cases for the URL set and 12 for the file dialogs.
    for (const PreservedModule& preserved : module().preserved) {
        cases.push_back({preserved.name, false, marked(preserved), "the marked copy without a state"});
        cases.push_back({preserved.name, true, wine(preserved.engineModule), "Wine's module unmarked"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + ": " + c.what);
        resetPrefix();
        if (c.installFirst) {
            ASSERT_TRUE(run(true));
        }
        replaceFile(system32() / c.file, c.contents);
        const auto before = snapshotWithModes(prefix());
        for (bool enabled : {true, false}) {
            // Without an installation there is no state, so a disabled run returns at once and
            // would not report the foreign file.
            if (!enabled && !c.installFirst) continue;
            hooks = {};
            const Error error = failureOf(enabled);
            EXPECT_TRUE(error.is(module().domain, 1));
            EXPECT_EQ(error.description(), module().customFile(c.file));
            EXPECT_EQ(hooks.prepares, 0);
            EXPECT_EQ(snapshotWithModes(prefix()), before);
        }
    }
}

TEST_P(ModuleReplacementTest, NonRegularItemsAreRefusedByName) {
    const std::string replaced = module().replaced.front();
    const std::string preserved = module().preserved.back().name;
    struct Case {
        std::string item;
        std::function<void()> arrange;
    };
    // The links point at regular files, and the second even at the very module Wine would have
    // there, so the contents give no ground for refusal. Only the kind of the item itself does,
    // which means it has to be examined without following the link.
    const std::vector<Case> cases = {
        {module().stateName, [&] { fs::create_symlink(system32() / replaced, state()); }},
        {replaced,
         [&] {
             fs::remove(system32() / replaced);
             fs::create_symlink(engineModule(engine.root, replaced), system32() / replaced);
         }},
        {preserved, [&] { fs::create_directories(system32() / preserved); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        resetPrefix();
        c.arrange();
        const auto before = snapshot(prefix());
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is(module().domain, 1));
        EXPECT_EQ(error.description(), module().notRegular + c.item);
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_P(ModuleReplacementTest, StatesNotMatchingTheModuleAreRefusedBeforeSystem32IsRead) {
    run(true);
    const Json installed = stateRecord();
    const std::string replaced = module().replaced.front();
    for (const auto& c : module().refusedStates) {
        SCOPED_TRACE(c.name);
        // Starts from the good record each time, so the edits do not add up and each refusal comes
        // from one change.
        Json edited = installed;
        c.edit(edited);
        replaceFile(state(), edited.dump());
        // A module file that would be refused when read shows that system32 is not read first.
        fs::remove(system32() / replaced);
        // A directory in the module's place would give the text for non-regular items. Getting the
        // state's text instead proves that the state is judged first, for enabling and disabling
        // alike.
        fs::create_directories(system32() / replaced);
        for (bool enabled : {true, false}) {
            const Error error = failureOf(enabled);
            EXPECT_TRUE(error.is(module().domain, 1));
            EXPECT_EQ(error.description(), c.message);
        }
        fs::remove_all(system32() / replaced);
        replaceFile(system32() / replaced, shipped[replaced]);
    }
}

TEST_P(ModuleReplacementTest, UnreadableStateIsAJsonError) {
    for (const std::string& text : module().unreadableStates) {
        SCOPED_TRACE(text);
        replaceFile(state(), text);
        EXPECT_EQ(failureOf(true).domain(), "QelvanStudio.JSON");
    }
}

TEST_P(ModuleReplacementTest, StateWithUndeclaredMemberIsRead) {
    run(true);
    Json record = stateRecord();
    record["comment"] = "written by hand";
    replaceFile(state(), record.dump());
    hooks = {};
    // Unknown members do not make the record unreadable. They are simply not part of the state
    // that is encoded again, so the rewrite drops them.
    EXPECT_TRUE(run(true));
    // The state is not byte-identical to the one the run computes, so it is rewritten.
    EXPECT_EQ(hooks.notes, Lines{module().installedLine});
    EXPECT_FALSE(stateRecord().contains("comment"));
}

TEST_P(ModuleReplacementTest, UnsupportedEngineIsRefusedEnablingAndDisabling) {
    run(true);
    for (const std::string& name : module().engineModules) {
        SCOPED_TRACE(name);
        const fs::path path = engineModule(engine.root, name);
        // Only one engine module is foreign at a time, so a set with two cannot pass by checking
        // just the first. Disabling is refused as well, since Wine's modules are restored from
        // this same engine.
        replaceFile(path, fakeModule("another " + name));
        for (bool enabled : {true, false}) {
            const Error error = failureOf(enabled);
            EXPECT_TRUE(error.is(module().domain, 1));
            EXPECT_EQ(error.description(), module().unsupportedEngine);
        }
        replaceFile(path, wine(name));
    }
}

TEST_P(ModuleReplacementTest, KeptDigestsStandForUnchangedFilesOnly) {
    loadKeptDigests();
    EXPECT_TRUE(run(true));
    saveKeptDigests();
    ASSERT_TRUE(fs::exists(digestRecord()));

    // A kept digest is believed while the file's identity holds: a wrong one makes the
    // engine unsupported without its module being hashed.
    const fs::path module0 = engineModule(engine.root, module().engineModules.front());
    Json forged = Json::parse(readText(digestRecord()));
    // Finds the engine module's entry by the file's inode and size, since the record's entries are
    // matched by file identity. Its digest is then replaced with one the set does not accept,
    // while the file itself stays untouched.
    const FileIdentity identity = MappedFile::open(module0).identity();
    bool found = false;
    for (Json& entry : forged["files"])
        if (entry["inode"] == identity.inode && entry["size"] == identity.size) {
            entry["sha256"] = std::string(64, '0');
            found = true;
        }
    ASSERT_TRUE(found) << forged.dump();
    replaceFile(digestRecord(), forged.dump());
    loadKeptDigests();
    hooks = {};
    EXPECT_EQ(failureOf(true).description(), module().unsupportedEngine);

    // The same bytes written again are another file: hashed, and the run goes on. (Held by a
    // second name, the old inode cannot be handed to the new file within the same clock tick.)
    fs::create_hard_link(module0, dir / "old module");
    replaceFile(module0, readText(module0));
    // The forged entry is still in the record, as nothing was saved since, but it describes the
    // old inode. The new file therefore gets hashed, and the installation from the first run is
    // found intact.
    loadKeptDigests();
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
}

TEST_P(ModuleReplacementTest, KeptMarkedCopyFindingsStandOnlyForTheContentsTheyName) {
    loadKeptDigests();
    EXPECT_TRUE(run(true));
    saveKeptDigests();
    // Each shipped marked copy was found to be the engine module's once.
    EXPECT_EQ(Json::parse(readText(digestRecord()))["markedCopies"].size(), module().preserved.size());

    // The next start goes by what was kept and finds the prefix as it left it.
    loadKeptDigests();
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
    saveKeptDigests();

    // A shipped copy with another marker, its manifest updated to match, is not the content
    // that was found before: compared again and refused.
    const auto before = snapshot(prefix());
    for (const PreservedModule& preserved : module().preserved) {
        SCOPED_TRACE(preserved.name);
        // Restores the bundle, so a copy altered in the previous round does not spoil this one.
        // Only the current preserved module is wrong when the run starts.
        ship("v1");
        const std::string copy = withMarker(wine(preserved.engineModule), "Qelvan other v2");
        replaceFile(resources() / preserved.name, copy);
        Json manifest = Json::parse(readText(resources() / "manifest.json"));
        // With its digest updated, the altered copy passes the comparison with the manifest. Only
        // the comparison with the engine's module and the expected marker can still refuse it.
        manifest["files"][preserved.name] = sha256Text(copy);
        replaceFile(resources() / "manifest.json", manifest.dump());
        loadKeptDigests();
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is(module().domain, 1));
        EXPECT_EQ(error.description(), module().integrity(preserved.name));
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_P(ModuleReplacementTest, KeptPrefixCopiesAreBelievedWhileTheirIdentityHolds) {
    loadKeptDigests();
    EXPECT_TRUE(run(true));
    saveKeptDigests();
    // The second start reads the copies it installed and keeps what they hold.
    loadKeptDigests();
    EXPECT_TRUE(run(true));
    saveKeptDigests();
    const std::string replaced = module().replaced.front();
    const FileIdentity installed = MappedFile::open(system32() / replaced).identity();
    const Json kept = Json::parse(readText(digestRecord()));
    // Points into the parsed record above, which must stay alive and unchanged while the pointer
    // is used. The change time is compared too, so the entry is the one for the file exactly as it
    // was installed.
    const Json* entry = nullptr;
    for (const Json& candidate : kept["files"])
        if (candidate["inode"] == installed.inode && candidate["size"] == installed.size &&
            candidate["changed"] == installed.changedNanoseconds)
            entry = &candidate;
    ASSERT_NE(entry, nullptr) << kept.dump();
    const std::string shippedDigest = (*entry)["sha256"];

    // The client's own module of the same size written over it is another file: read, and
    // refused as a custom module.
    std::string own = readText(system32() / replaced);
    // Flips the lowest bit of the middle byte. The size stays equal, so a size check alone would
    // not notice the difference.
    own[own.size() / 2] ^= 1;
    // Held by a second name, the old inode cannot be handed to the new file.
    fs::create_hard_link(system32() / replaced, dir / "installed copy");
    replaceFile(system32() / replaced, own);
    loadKeptDigests();
    hooks = {};
    EXPECT_EQ(failureOf(true).description(), module().customFile(replaced));

    // What is kept is believed while the identity holds: the same file recorded as holding
    // the shipped module is taken for it.
    const FileIdentity rewritten = MappedFile::open(system32() / replaced).identity();
    Json forged = Json::parse(readText(digestRecord()));
    // The entry carries the complete identity of the file now in place: device, inode, size and
    // both times. The digest it claims is the shipped module's, though the bytes differ in one
    // bit, so a reusing run shows that the file was not read again.
    forged["files"].push_back({{"device", rewritten.device}, {"inode", rewritten.inode}, {"size", rewritten.size},
                               {"modified", rewritten.modifiedNanoseconds}, {"changed", rewritten.changedNanoseconds},
                               {"sha256", shippedDigest}});
    replaceFile(digestRecord(), forged.dump());
    loadKeptDigests();
    hooks = {};
    EXPECT_TRUE(run(true));
    EXPECT_EQ(hooks.notes, Lines{module().reusedLine});
}

TEST_P(ModuleReplacementTest, ManifestProblemsAreRefused) {
    const Json manifest = Json::parse(readText(resources() / "manifest.json"));
    std::vector<std::pair<const char*, std::function<void(Json&)>>> edits = {
        {"schema", [](Json& m) { m["schema"] = 2; }},
        {"extra file", [](Json& m) { m["files"]["extra.dll"] = std::string(64, '0'); }},
        {"missing file", [&](Json& m) { m["files"].erase(module().managed.back()); }},
    };
    // Adds the set's own edits for a manifest made for another engine. They must be refused with
    // the same text as a wrong schema or a wrong list of files.
    edits.insert(edits.end(), module().manifestOfAnotherEngine.begin(), module().manifestOfAnotherEngine.end());
    const auto before = snapshot(prefix());
    for (const auto& [name, edit] : edits) {
        SCOPED_TRACE(name);
        Json edited = manifest;
        edit(edited);
        replaceFile(resources() / "manifest.json", edited.dump());
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is(module().domain, 1));
        EXPECT_EQ(error.description(), module().manifestMismatch);
        EXPECT_EQ(snapshot(prefix()), before);
    }
}

TEST_P(ModuleReplacementTest, IntegrityProblemsAreRefused) {
    const auto before = snapshot(prefix());
    // Checks that the named module is the one reported and that the prefix is unchanged, so a bad
    // bundle is found before anything is written.
    auto expectRefused = [&](const std::string& name) {
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is(module().domain, 1));
        EXPECT_EQ(error.description(), module().integrity(name));
        EXPECT_EQ(snapshot(prefix()), before);
    };
    for (const std::string& name : module().managed) {
        SCOPED_TRACE(name + " with another digest in the manifest");
        ship("v1");
        Json manifest = Json::parse(readText(resources() / "manifest.json"));
        // The shipped file is intact and only the manifest disagrees with it. Each managed module
        // takes a turn, which shows that none of them is left out of the check.
        manifest["files"][name] = std::string(64, 'f');
        replaceFile(resources() / "manifest.json", manifest.dump());
        expectRefused(name);
    }
    // Here the manifest agrees with the file, so the digest check passes. One copy has the right
    // engine bytes with another marker, the other the right marker on a foreign module, and each
    // must be refused by the comparison with this engine's module.
    for (const PreservedModule& preserved : module().preserved) {
        const std::vector<std::pair<const char*, std::string>> copies = {
            {"another marker", withMarker(wine(preserved.engineModule), "Qelvan other v2")},
            {"another engine", withMarker(fakeModule("other"), preserved.marker)},
        };
        for (const auto& [what, copy] : copies) {
            SCOPED_TRACE(preserved.name + " made with " + what);
            ship("v1");
            replaceFile(resources() / preserved.name, copy);
            Json manifest = Json::parse(readText(resources() / "manifest.json"));
            manifest["files"][preserved.name] = sha256Text(copy);
            replaceFile(resources() / "manifest.json", manifest.dump());
            expectRefused(preserved.name);
        }
    }
}

TEST_P(ModuleReplacementTest, MissingEngineOrShippedFilesAreFileErrors) {
    // Gathers the files a run needs outside the prefix: 4 for the URL set (manifest, two shipped
    // files, one engine module) and 7 for the file dialogs. Each is removed alone and put back,
    // and the platform's error must come through and not one of the set's texts.
    std::vector<fs::path> paths = {resources() / "manifest.json"};
    for (const std::string& name : module().managed) paths.push_back(resources() / name);
    for (const std::string& name : module().engineModules) paths.push_back(engineModule(engine.root, name));
    for (const fs::path& path : paths) {
        SCOPED_TRACE(path);
        const std::string bytes = readText(path);
        fs::remove(path);
        EXPECT_TRUE(failureOf(true).is("NSPOSIXErrorDomain", ENOENT));
        replaceFile(path, bytes);
    }
}

TEST_P(ModuleReplacementTest, ChangesDuringPrepareStopTheRun) {
    struct Case {
        std::string name;
        std::function<void()> change;
        std::string message;
    };
    std::vector<Case> cases = {{"state appears", [&] { replaceFile(state(), "{}"); }, module().stateChanged}};
    // The name is captured by value because the closure runs long after this loop has ended; a
    // reference to the loop variable would dangle. The preserved modules below are captured the
    // same way.
    for (const std::string& name : module().replaced)
        cases.push_back({name + " replaced", [&, name] { replaceFile(system32() / name, "client update"); },
                         module().modulesChanged});
    for (const PreservedModule& preserved : module().preserved)
        cases.push_back({preserved.name + " appears",
                         [&, preserved] { replaceFile(system32() / preserved.name, marked(preserved)); },
                         module().modulesChanged});
    // Where the two have texts of their own, the state's is the one shown.
    cases.push_back({"state appears and " + module().replaced.front() + " replaced",
                     [&] {
                         replaceFile(state(), "{}");
                         replaceFile(system32() / module().replaced.front(), "client update");
                     },
                     module().stateChanged});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resetPrefix();
        std::map<std::string, std::string> changed;
        hooks = {};
        // The prefix is recorded inside prepare, right after the outside change. Comparing with it
        // afterwards shows that the run wrote nothing more and left the other program's file as it
        // was.
        hooks.duringPrepare = [&] {
            c.change();
            changed = snapshotWithModes(prefix());
        };
        const Error error = failureOf(true);
        EXPECT_TRUE(error.is(module().domain, 1));
        EXPECT_EQ(error.description(), c.message);
        EXPECT_EQ(snapshotWithModes(prefix()), changed);
    }
}

// Where each kind of run starts, and the changes it makes in order: the state before any module,
// Wine's modules under their new names before the shipped modules that forward to them, those
// gone again before Wine's modules under the new names go, and the state last.
struct Transition {
    const char* name;
    bool installedFirst;
    const char* shippedVersion;  // after the installation, if any
    bool enabled;
    // A pointer to a member, so one table serves both module sets: module().*t.changes picks the
    // list of whichever set is being tested. The number of entries in that list is also the number
    // of places where a run can be made to fail.
    Lines ModuleUnderTest::*changes;
};

const std::vector<Transition> transitions = {
    {"installation", false, "v1", true, &ModuleUnderTest::installChanges},
    {"upgrade", true, "v2", true, &ModuleUnderTest::upgradeChanges},
    {"removal", true, "v1", false, &ModuleUnderTest::removalChanges},
};

TEST_P(ModuleReplacementTest, ChangesAreMadeInTheSafeOrder) {
    for (const Transition& t : transitions) {
        SCOPED_TRACE(t.name);
        resetPrefix();
        ship("v1");
        if (t.installedFirst) {
            ASSERT_TRUE(run(true));
        }
        // For the upgrade this swaps in a new bundle. For the other two it writes v1 again, which
        // leaves nothing to upgrade, so the changes recorded belong to the installation or the
        // removal alone.
        ship(t.shippedVersion);
        testing::FaultyFileSystem recorder;
        EXPECT_EQ(runOn(recorder, t.enabled), t.enabled);
        EXPECT_EQ(recorder.changes(), expanded(module().*t.changes));
    }

    SCOPED_TRACE("removal over Wine's modules already in place");
    resetPrefix();
    ship("v1");
    ASSERT_TRUE(run(true));
    // Puts Wine's bytes back by hand while the state and the marked copies remain, as a removal
    // stopped half-way would leave them. The sets differ here: the URL set writes Wine's module
    // again, the file dialogs only remove what is left.
    for (const std::string& name : module().replaced) replaceFile(system32() / name, wine(name));
    testing::FaultyFileSystem recorder;
    EXPECT_FALSE(runOn(recorder, false));
    EXPECT_EQ(recorder.changes(), expanded(module().removalOverWineModulesChanges));
}

// Whichever change fails (a full disk, a power cut), the next start completes the run: Wine's
// modules and the shipped ones end as a run without the fault leaves them, and switching off
// still restores Wine's modules byte for byte. The state record ends the same too, except that
// an upgrade stopped part-way may have dropped the old digest of a module it had already
// replaced; the record agrees again once the next run has dropped the others.
TEST_P(ModuleReplacementTest, ARunFailingAtAnyChangeIsCompletedByTheNext) {
    // Taken without modes, because a removal writes Wine's modules back as owner-only files
    // whatever their permissions were before.
    const auto pristine = snapshot(prefix());
    for (const Transition& t : transitions) {
        // An ASSERT inside a lambda returns only from the lambda, not from the test. That is why
        // HasFatalFailure() is checked after each call; otherwise the test would go on from a
        // prefix that was never set up.
        const auto arrange = [&] {
            resetPrefix();
            ship("v1");
            if (t.installedFirst) {
            ASSERT_TRUE(run(true));
        }
            ship(t.shippedVersion);
        };
        arrange();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(run(t.enabled), t.enabled);
        // Two reference points from runs without a fault: here after one run, and below after a
        // second one. They differ for an upgrade, whose first run leaves the old digests in the
        // state and whose second run drops them.
        const auto expected = snapshotWithModes(prefix());
        const auto expectedModules = snapshotWithModes(system32());
        run(t.enabled);
        const auto settled = snapshotWithModes(prefix());
        const bool upgrade = t.installedFirst && t.enabled;

        const std::size_t changes = (module().*t.changes).size();
        // Counts from 1, so each change in the list is the failing one once: 3 + 2 + 3 = 8 faults
        // for the URL set and 5 + 3 + 5 = 13 for the file dialogs.
        for (std::size_t n = 1; n <= changes; ++n) {
            SCOPED_TRACE(std::string(t.name) + " failing at change " + std::to_string(n));
            arrange();
            ASSERT_FALSE(HasFatalFailure());
            testing::FaultyFileSystem faulty(static_cast<int>(n));
            EXPECT_TRUE(errorOf([&] { runOn(faulty, t.enabled); }).is("NSPOSIXErrorDomain", ENOSPC));
            // Makes sure the error came from the planted fault and not from something else that
            // went wrong before the run reached change n.
            ASSERT_TRUE(faulty.failed());

            hooks = {};
            EXPECT_EQ(run(t.enabled), t.enabled);
            // Even when only the last change was missing, the completing run still has work to do,
            // so it logs the installation or the removal. A removal whose final step failed still
            // finds its state, which is what makes it run again.
            EXPECT_EQ(hooks.notes, Lines{t.enabled ? module().installedLine : module().removedLine});
            EXPECT_EQ(snapshotWithModes(system32()), expectedModules);
            // After an interrupted upgrade the state may list fewer old digests than an
            // undisturbed run would leave, so only system32 is compared at this point. The extra
            // run below brings both to the same settled record.
            if (!upgrade) {
                EXPECT_EQ(snapshotWithModes(prefix()), expected);
            }
            run(t.enabled);
            EXPECT_EQ(snapshotWithModes(prefix()), settled);

            // Whatever the fault left in the record, it must still be enough to tell Wine's files
            // from the launcher's. After a removal this is one more run without a state, which
            // must leave the pristine prefix alone.
            EXPECT_FALSE(run(false));
            EXPECT_EQ(snapshot(prefix()), pristine);
        }
    }
}

// Each test above runs once per set, and the last argument replaces the default numeric suffix
// with the module's name, as in
// Modules/ModuleReplacementTest.SecondRunReusesWithoutPreparing/URLCompatibility. A further set
// joins the whole suite by being added to the values here.
INSTANTIATE_TEST_SUITE_P(Modules, ModuleReplacementTest, ::testing::Values(urlModule(), fileDialogModule()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvan
