#include "compat/bios_serial_bridge.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>

#include "base/records.h"
#include "compat/module_digest_cache.h"
#include "platform/mapped_file.h"
#include "platform/sha256.h"
#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using Lines = std::vector<std::string>;
using Json = nlohmann::json;
namespace Bridge = BIOSSerialBridge;

constexpr const char* inactiveLine = "BIOS mapping inactive: disabled or native platform serial unavailable";
constexpr const char* notRegularLine = "BIOS mapping skipped: prefix WMI module is not a regular file";
constexpr const char* customizedLine = "BIOS mapping skipped: preserving a customized prefix WMI module";
constexpr const char* reusedLine = "BIOS mapping reused for this Mac; CPU query unchanged";
constexpr const char* preparedLine = "BIOS mapping prepared from macOS platform serial; CPU query unchanged";
constexpr const char* restoredLine = "BIOS mapping disabled; original Wine WMI module restored";
constexpr const char* changedLine = "BIOS mapping skipped: prefix WMI module changed during preparation";
const std::string serial = "C02XK1ABJGH5";

// The serial field as the test expects it, written out by hand.
std::string utf16Field(const std::string& text) {
    std::string field;
    for (char c : text) field += std::string{c, '\0'};
    field.resize(28, '\0');
    return field;
}

class BIOSSerialBridgeTest : public ::testing::Test {
public:
    void SetUp() override { engine = makeSyntheticEngine(dir / "engine"); }

    bool run(const std::optional<std::string>& serialToMap) {
        return Bridge::apply(testing::hostFiles(), engine.root, prefix(), serialToMap, hooks.prepare(), hooks.note(),
                             engine.constants, digests);
    }
    const std::string& source() { return engine.modules["wbemprox.dll"]; }
    std::string mapped(const std::string& s) { return Bridge::mappedModule(source(), s, engine.constants); }
    fs::path prefix() const { return dir / "prefix"; }
    fs::path target() const { return prefix() / "drive_c/windows/system32/wbem/wbemprox.dll"; }

    TempDir dir;
    SyntheticEngine engine;
    Hooks hooks;
    ModuleDigestCache* digests = nullptr;
};

TEST(BIOSSerialBridgeSerial, ValidSerials) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ABCDEFGHIJ", true},      {"C02XK1ABJGH5", true},  {"0123456789ABC", true},
        {"ABCDEFGHI", false},      {"0123456789ABCD", false}, {"C02xK1ABJGH5", false},
        {"C02X K1ABJGH5", false},  {"", false},             {"ÄBCDEFGHIJ", false},
        {"C02XK1-ABJGH", false},
    };
    for (const auto& [text, valid] : cases) EXPECT_EQ(Bridge::validSerial(text), valid) << text;
}

TEST(BIOSSerialBridgeSerial, NativeSerialIsAbsentWhenUnreadableOrInvalid) {
    TempDir dir;
    replaceFile(dir / "valid", "ABCDEFGHIJ12\n");
    replaceFile(dir / "placeholder", "To be filled by O.E.M.\n");
    replaceFile(dir / "lower", "abcdefghij12\n");
    EXPECT_EQ(Bridge::nativeSerial(dir / "valid"), "ABCDEFGHIJ12");
    EXPECT_EQ(Bridge::nativeSerial(dir / "placeholder"), std::nullopt);
    EXPECT_EQ(Bridge::nativeSerial(dir / "lower"), std::nullopt);
    EXPECT_EQ(Bridge::nativeSerial(dir / "missing"), std::nullopt);
    EXPECT_EQ(Bridge::nativeSerial(dir.path()), std::nullopt);
}

TEST(BIOSSerialBridgeMarkers, AreThePaddedTexts) {
    EXPECT_EQ(Bridge::managedMarker(), std::string("Qelvan BIOS map v1") + std::string(14, '\0'));
    EXPECT_EQ(Bridge::builtinMarker(), std::string("Wine builtin DLL") + std::string(16, '\0'));
    EXPECT_EQ(Bridge::placeholder(), utf16Field("Serial number"));
}

TEST_F(BIOSSerialBridgeTest, ValidateSourceAcceptsOnlyTheSupportedBuild) {
    EXPECT_NO_THROW(Bridge::validateSource(source(), engine.constants));
    struct Case {
        const char* name;
        std::string bytes;
        std::function<void(EngineModuleConstants&)> adjust;
    };
    std::string noPlaceholder = source();
    noPlaceholder.replace(120, 28, utf16Field("Serial numbeR"));
    const std::vector<Case> cases = {
        {"one byte shorter than the minimum", source(), [](auto& c) { c.biosMinimumSize = 201; }},
        {"another digest", source(), [](auto& c) { c.wbemproxSHA256 = std::string(64, 'a'); }},
        {"no supported build", source(), [](auto& c) { c.wbemproxSHA256.clear(); }},
        {"not Wine's builtin marker", withMarker(source(), "Wine builtin dll"), nullptr},
        {"no placeholder", noPlaceholder, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineModuleConstants constants = engine.constants;
        constants.wbemproxSHA256 = sha256Text(c.bytes);
        if (c.adjust) c.adjust(constants);
        const Error error = errorOf([&] { Bridge::validateSource(c.bytes, constants); });
        EXPECT_TRUE(Bridge::BridgeError::is(error, Bridge::BridgeError::Case::unsupportedModule));
        EXPECT_EQ(error.domain(), "QelvanStudio.BIOSSerialBridge");
        EXPECT_EQ(error.code(), 0);
        EXPECT_EQ(error.description(), "BIOS 序列号适配不支持此 Wine WMI 模块，请使用已验证的引擎。");
    }
}

TEST_F(BIOSSerialBridgeTest, MappedModuleChangesOnlyMarkerAndSerialField) {
    for (const std::string s : {"ABCDEFGHIJ", "0123456789ABC"}) {
        SCOPED_TRACE(s);
        const std::string bytes = mapped(s);
        ASSERT_EQ(bytes.size(), source().size());
        EXPECT_EQ(bytes.substr(64, 32), Bridge::managedMarker());
        EXPECT_EQ(bytes.substr(120, 28), utf16Field(s));
        EXPECT_EQ(bytes.substr(0, 64), source().substr(0, 64));
        EXPECT_EQ(bytes.substr(96, 24), source().substr(96, 24));
        EXPECT_EQ(bytes.substr(148), source().substr(148));
    }
    EXPECT_EQ(mapped("ABCDEFGHIJ").substr(120 + 20, 8), std::string(8, '\0'));
}

TEST_F(BIOSSerialBridgeTest, MappedModuleRefusesBadInput) {
    const Error invalid = errorOf([&] { mapped("abcdefghij"); });
    EXPECT_TRUE(Bridge::BridgeError::is(invalid, Bridge::BridgeError::Case::invalidSerial));
    EXPECT_EQ(invalid.code(), 1);
    EXPECT_EQ(invalid.description(), "macOS 整机序列号格式不适合当前 BIOS 查询接口。");
    const Error unsupported =
        errorOf([&] { Bridge::mappedModule(fakeModule("other", 200), serial, engine.constants); });
    EXPECT_TRUE(Bridge::BridgeError::is(unsupported, Bridge::BridgeError::Case::unsupportedModule));
}

TEST_F(BIOSSerialBridgeTest, IsManagedIgnoresOnlyMarkerAndSerialField) {
    EXPECT_TRUE(Bridge::isManaged(mapped(serial), source(), engine.constants));
    EXPECT_TRUE(Bridge::isManaged(mapped("ABCDEFGHIJ"), source(), engine.constants));
    std::string otherSerialField = mapped(serial);
    otherSerialField.replace(120, 28, std::string(28, 'x'));
    EXPECT_TRUE(Bridge::isManaged(otherSerialField, source(), engine.constants));

    std::string changedOutside = mapped(serial);
    changedOutside[150] ^= 1;
    EXPECT_FALSE(Bridge::isManaged(changedOutside, source(), engine.constants));
    EXPECT_FALSE(Bridge::isManaged(mapped(serial) + "x", source(), engine.constants));
    EXPECT_FALSE(Bridge::isManaged(source(), source(), engine.constants));
    EXPECT_FALSE(Bridge::isManaged(std::string(95, 'a'), std::string(95, 'a'), engine.constants));
}

TEST_F(BIOSSerialBridgeTest, MapsIntoAMissingModuleAndThenReuses) {
    EXPECT_TRUE(run(serial));
    EXPECT_EQ(hooks.prepares, 1);
    EXPECT_EQ(hooks.notes, Lines{preparedLine});
    EXPECT_EQ(readText(target()), mapped(serial));
    struct stat st {};
    ::stat(target().c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    hooks = {};
    EXPECT_TRUE(run(serial));
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(hooks.notes, Lines{reusedLine});
}

TEST_F(BIOSSerialBridgeTest, OutcomesFollowWhatThePrefixHolds) {
    struct Case {
        const char* name;
        std::function<void(BIOSSerialBridgeTest&)> arrange;
        std::optional<std::string> serial;
        bool result;
        const char* note;
        int prepares;
        std::function<std::string(BIOSSerialBridgeTest&)> after;  // nullptr: unchanged
    };
    const auto placeSource = [](BIOSSerialBridgeTest& t) { replaceFile(t.target(), t.source()); };
    const auto placeMapped = [](std::string s) {
        return [s](BIOSSerialBridgeTest& t) { replaceFile(t.target(), t.mapped(s)); };
    };
    std::vector<Case> cases = {
        {"missing, no serial", [](auto&) {}, std::nullopt, false, inactiveLine, 0, nullptr},
        {"Wine's own, no serial", placeSource, std::nullopt, false, inactiveLine, 0, nullptr},
        {"managed, no serial", placeMapped(serial), std::nullopt, false, restoredLine, 1,
         [](auto& t) { return t.source(); }},
        {"managed from another module, no serial",
         [](auto& t) {
             std::string bytes = t.mapped(serial);
             bytes[10] ^= 1;
             replaceFile(t.target(), bytes);
         },
         std::nullopt, false, customizedLine, 0, nullptr},
        {"missing, serial", [](auto&) {}, serial, true, preparedLine, 1,
         [](auto& t) { return t.mapped(serial); }},
        {"Wine's own, serial", placeSource, serial, true, preparedLine, 1,
         [](auto& t) { return t.mapped(serial); }},
        {"managed for another serial", placeMapped("ABCDEFGHIJ"), serial, true, preparedLine, 1,
         [](auto& t) { return t.mapped(serial); }},
        {"mapped for this serial", placeMapped(serial), serial, true, reusedLine, 0, nullptr},
        {"customized, serial", [](auto& t) { replaceFile(t.target(), fakeModule("user", 200)); },
         serial, false, customizedLine, 0, nullptr},
        {"customized, no serial", [](auto& t) { replaceFile(t.target(), fakeModule("user", 200)); },
         std::nullopt, false, inactiveLine, 0, nullptr},
        {"directory", [](auto& t) { fs::create_directories(t.target()); }, serial, false,
         notRegularLine, 0, nullptr},
        {"link to Wine's module",
         [](auto& t) {
             fs::create_directories(t.target().parent_path());
             fs::create_symlink(engineModule(t.engine.root, "wbemprox.dll"), t.target());
         },
         serial, false, notRegularLine, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(prefix());
        fs::create_directories(prefix());
        c.arrange(*this);
        const auto before = snapshot(prefix());
        hooks = {};
        EXPECT_EQ(run(c.serial), c.result);
        EXPECT_EQ(hooks.notes, Lines{c.note});
        EXPECT_EQ(hooks.prepares, c.prepares);
        if (c.after) {
            EXPECT_EQ(readText(target()), c.after(*this));
        } else {
            EXPECT_EQ(snapshot(prefix()), before);
        }
    }
}

TEST_F(BIOSSerialBridgeTest, FeatureOffNeverReadsTheEngineForAPlainPrefix) {
    replaceFile(target(), source());
    fs::remove_all(engine.root);
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(hooks.notes, Lines{inactiveLine});
}

TEST_F(BIOSSerialBridgeTest, AKeptPrefixModuleIsBelievedWhileItsIdentityHolds) {
    // The test's files were written just now; a clock a minute ahead lets them be kept.
    const fs::path record = dir / "digests.json";
    const std::time_t later = std::time(nullptr) + 60;
    replaceFile(target(), source());
    auto cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
    digests = &cache;
    EXPECT_FALSE(run(std::nullopt));
    cache.save(testing::hostFiles());
    const std::string kept = readText(record);

    // A managed module written over Wine's is another file: read, and Wine's module restored.
    // (Held by a second name, the old inode cannot be handed to the new file.)
    fs::create_hard_link(target(), dir / "first module");
    replaceFile(target(), mapped(serial));
    cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
    hooks = {};
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(hooks.notes, Lines{restoredLine});
    EXPECT_EQ(readText(target()), source());

    // What is kept is believed while the identity holds: a managed module recorded as holding
    // Wine's is taken for it and left as it is.
    fs::create_hard_link(target(), dir / "second module");
    replaceFile(target(), mapped(serial));
    const FileIdentity identity = MappedFile::open(target()).identity();
    Json forged = Json::parse(kept);
    forged["files"].push_back({{"device", identity.device}, {"inode", identity.inode}, {"size", identity.size},
                               {"modified", identity.modifiedNanoseconds}, {"changed", identity.changedNanoseconds},
                               {"sha256", sha256Text(source())}});
    replaceFile(record, forged.dump());
    cache = ModuleDigestCache::load(testing::hostFiles(), record, later);
    hooks = {};
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(hooks.notes, Lines{inactiveLine});
    EXPECT_EQ(readText(target()), mapped(serial));
}

TEST_F(BIOSSerialBridgeTest, UnsupportedEngineFailsWhenThereIsWorkToDo) {
    const std::string managed = mapped(serial);
    engine.constants.wbemproxSHA256.clear();
    for (bool managedInPrefix : {false, true}) {
        for (const std::optional<std::string>& s : {std::optional<std::string>(serial), std::optional<std::string>()}) {
            if (!managedInPrefix && !s) continue;
            SCOPED_TRACE(std::string(managedInPrefix ? "managed" : "missing") + (s ? " with serial" : ""));
            fs::remove_all(prefix());
            if (managedInPrefix) replaceFile(target(), managed);
            const auto before = snapshot(dir.path());
            hooks = {};
            const Error error = errorOf([&] { run(s); });
            EXPECT_TRUE(Bridge::BridgeError::is(error, Bridge::BridgeError::Case::unsupportedModule));
            EXPECT_TRUE(hooks.notes.empty());
            EXPECT_EQ(hooks.prepares, 0);
            EXPECT_EQ(snapshot(dir.path()), before);
        }
    }
}

TEST_F(BIOSSerialBridgeTest, InvalidSerialIsAnError) {
    const Error error = errorOf([&] { run(std::string("not-a-serial")); });
    EXPECT_TRUE(Bridge::BridgeError::is(error, Bridge::BridgeError::Case::invalidSerial));
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(BIOSSerialBridgeTest, ChangeDuringPrepareLeavesTheModuleAlone) {
    for (bool startMissing : {true, false}) {
        SCOPED_TRACE(startMissing ? "missing" : "Wine's own");
        fs::remove_all(prefix());
        if (!startMissing) replaceFile(target(), source());
        hooks = {};
        hooks.duringPrepare = [&] { replaceFile(target(), "written by the client"); };
        EXPECT_FALSE(run(serial));
        EXPECT_EQ(hooks.notes, Lines{changedLine});
        EXPECT_EQ(readText(target()), "written by the client");
    }
}

TEST_F(BIOSSerialBridgeTest, PrepareFailureIsPassedOn) {
    hooks.duringPrepare = [] { throw Error("QelvanStudio.Test", 7, "busy"); };
    EXPECT_TRUE(errorOf([&] { run(serial); }).is("QelvanStudio.Test", 7));
    EXPECT_FALSE(fs::exists(target()));
}

TEST_F(BIOSSerialBridgeTest, MissingEngineModuleIsAFileError) {
    fs::remove(engineModule(engine.root, "wbemprox.dll"));
    EXPECT_TRUE(errorOf([&] { run(serial); }).is("NSPOSIXErrorDomain", ENOENT));
}

// The module has one atomic write; a run stopped before its rename leaves only a temporary
// file beside Wine's module, and the next run maps as if nothing had happened.
TEST_F(BIOSSerialBridgeTest, RunStoppedBeforeItsWriteIsCompleted) {
    replaceFile(target(), source());
    replaceFile(target().string() + ".qelvanstudio.Ab12Cd", mapped(serial).substr(0, 100));
    EXPECT_TRUE(run(serial));
    EXPECT_EQ(hooks.notes, Lines{preparedLine});
    EXPECT_EQ(readText(target()), mapped(serial));
}

}  // namespace
}  // namespace qelvan
