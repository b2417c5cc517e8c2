/*
 * Exercises UIProfile on a Wine prefix: what a plan writes into user.reg and system.reg, what it
 * records beside them, and what remains on disk when a step fails. Fixture tests start from a
 * fresh fixture prefix, apply plans through apply or applyFailing, then compare file text, single
 * entries or a whole Snapshot. The order they pin down is prepare, registry read, backup,
 * baseline, user.reg, system.reg, state. Faults come from file systems that refuse a chosen write
 * or end the process at it. The last test cuts a start at each change in turn and requires the
 * following start to complete it.
 */
#include "compat/ui_profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>

#include "compat/ui_error.h"
#include "compat/wine_registry_text.h"
#include "base/records.h"
#include "platform/file_system.h"
#include "support/faulty_file_system.h"
#include "support/registry_fixtures.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::writeText;

// The first field is stored as "schema" in the state file. The DPI shows up as LogPixels in hex:
// 192 is 0xc0 and 96 is 0x60.
const UIPlan retina{2, DisplayMode::retina, 192, "PingFang SC", "PingFang.ttc"};
const UIPlan standard{2, DisplayMode::standard, 96, "PingFang SC", "PingFang.ttc"};
// An empty DPI or font means the original value, so applying this plan brings back what the
// baseline recorded.
const UIPlan legacy{2, DisplayMode::legacy, std::nullopt, std::nullopt, std::nullopt};

// Reads the file afresh on each call, so the answer is what is on disk now. An empty result means
// the value is not in the registry, which several tests expect.
std::optional<std::string> entryOf(const fs::path& prefix, const RegistryTarget& target) {
    return WineRegistryText::entry(readText(prefix / target.file), target);
}

// Everything the profile may write, so a test can tell that nothing was written.
struct Snapshot {
    // Comparing whole file texts catches even a rewrite that only reorders lines or changes
    // whitespace. Anything else the profile learns to write has to be added here, or the tests
    // that expect nothing written will not notice it.
    explicit Snapshot(const fs::path& prefix)
        : user(readText(prefix / "user.reg")),
          system(readText(prefix / "system.reg")),
          state(optionalText(prefix / UIProfile::stateFileName)),
          baseline(optionalText(prefix / UIProfile::baselineFileName)),
          backups(countBackups(prefix)) {}
    // Keeps a missing file apart from an empty one: the first gives nullopt, the second an empty
    // string. Anything that is not a regular file, a directory for example, also counts as
    // missing.
    static std::optional<std::string> optionalText(const fs::path& path) {
        if (!fs::is_regular_file(path)) return std::nullopt;
        return readText(path);
    }
    // Counts the entries directly under the backup root. A run that gets as far as its backup adds
    // one entry, whether or not its later writes succeed.
    static size_t countBackups(const fs::path& prefix) {
        fs::path root = prefix / UIProfile::backupDirectoryName;
        if (!fs::exists(root)) return 0;
        return static_cast<size_t>(std::distance(fs::directory_iterator(root), fs::directory_iterator()));
    }
    bool operator==(const Snapshot&) const = default;
    std::string user, system;
    std::optional<std::string> state, baseline;
    size_t backups;
};

// GoogleTest builds a new fixture object for each test, so the directory, the prepare counter and
// the notes are never shared between tests.
class UIProfileTest : public ::testing::Test {
protected:
    void SetUp() override { testing::writeFixturePrefix(prefix()); }
    fs::path prefix() const { return dir_ / "WinePrefix"; }

    // Builds a new UIProfile for each call, as a new launch would, so anything carried from one
    // apply to the next must have gone through the files. Returns false when the plan was already
    // in place.
    bool apply(const UIPlan& plan) {
        UIProfile profile(testing::hostFiles(), prefix());
        return profile.apply(plan, [this] { ++prepared; }, [this](const std::string& line) { notes.push_back(line); });
    }

    // Runs apply and returns the error it throws.
    Error applyFailing(UIProfile profile, const UIPlan& plan) {
        // The profile comes in as a parameter so that a test can hand over one built on a faulty
        // file system.
        try {
            profile.apply(plan, [this] { ++prepared; }, [this](const std::string& line) { notes.push_back(line); });
        } catch (const Error& error) {
            return error;
        }
        // ASSERT macros need a function returning void, so the unexpected success is recorded here
        // and a dummy error is returned. It matches no domain the callers look for, so their
        // checks fail as well.
        ADD_FAILURE() << "apply succeeded";
        return Error("none", 0, "");
    }

    testing::TempDir dir_;
    int prepared = 0;
    std::vector<std::string> notes;
};

TEST_F(UIProfileTest, WritesTheRetinaProfile) {
    ASSERT_TRUE(apply(retina));
    EXPECT_EQ(prepared, 1);
    const RegistryTarget macDriver{"user.reg", "Software\\\\Wine\\\\Mac Driver", "RetinaMode"};
    EXPECT_EQ(entryOf(prefix(), macDriver), "\"RetinaMode\"=\"y\"");
    // The fixture has no Mac Driver section, so one is appended at the end of the file with a
    // blank line before it.
    EXPECT_TRUE(readText(prefix() / "user.reg").ends_with("\n\n[Software\\\\Wine\\\\Mac Driver]\n\"RetinaMode\"=\"y\"\n"));
    for (const auto& target : UIProfile::managedTargets()) {
        if (target.name != "LogPixels") continue;
        EXPECT_EQ(entryOf(prefix(), target), "\"LogPixels\"=dword:000000c0") << target.section;
    }
    // Tahoma is the one font target that ends up with no substitute entry; it gets PingFang
    // through the font link checked further down.
    for (const auto& target : UIProfile::fontTargets()) {
        auto expected = target.name == "Tahoma" ? std::nullopt
                                                : std::optional("\"" + target.name + "\"=\"PingFang SC\"");
        EXPECT_EQ(entryOf(prefix(), target), expected) << target.name;
    }
    // These values are binary records stored as hex. Comparing decoded bytes keeps the test
    // independent of how the hex text is wrapped into lines.
    for (const auto& target : UIProfile::windowFontTargets()) {
        auto bytes = WineRegistryText::hexBytes(*entryOf(prefix(), target), "hex");
        ASSERT_TRUE(bytes) << target.name;
        EXPECT_EQ(*bytes, *WineRegistryText::hexBytes(
                              testing::fixtureWindowFontEntry(target.name, u"PingFang SC"), "hex"));
    }
    // The last managed target is the font link, a list of "file,face" strings each ended by \0.
    // The two PingFang links go in front of the links that were already there, so those remain as
    // fallbacks.
    EXPECT_EQ(entryOf(prefix(), UIProfile::managedTargets().back()),
              "\"Tahoma\"=str(7):\"PingFang.ttc,\\x82f9\\x65b9-\\x7b80\\0PingFang.ttc,PingFang SC\\0"
              "SIMSUN.TTC,SimSun\\0MINGLIU.TTC,PMingLiu\\0MSGOTHIC.TTC,MS UI Gothic\\0\"");
    // Sections that were there keep their lines in place.
    EXPECT_NE(readText(prefix() / "system.reg").find("\"Helv\"=\"MS Sans Serif\"\n\"MS Shell Dlg\"=\"PingFang SC\"\n"),
              std::string::npos);
}

TEST_F(UIProfileTest, LogsOneLineNamingTheBackup) {
    ASSERT_TRUE(apply(retina));
    ASSERT_EQ(notes.size(), 1u);
    std::smatch match;
    // regex_match has to cover the whole line, so extra text before or after fails. The group
    // captures the backup's name, a version 4 UUID in upper case: the third block starts with 4
    // and the fourth with 8, 9, A or B.
    ASSERT_TRUE(std::regex_match(notes[0], match,
                                 std::regex("UI profile applied: mode=retina, DPI=192, font=PingFang SC; "
                                            "registry backup=([0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                            "[0-9A-F]{12})")))
        << notes[0];
    // match points into notes[0], so the name must be copied out before notes.clear() below. The
    // backup holds the files as they were before the edit, hence the comparison with the plain
    // fixtures.
    fs::path backup = prefix() / UIProfile::backupDirectoryName / match[1].str();
    EXPECT_EQ(readText(backup / "user.reg"), testing::fixtureUserReg());
    EXPECT_EQ(readText(backup / "system.reg"), testing::fixtureSystemReg());
    // The backup and the directory that holds all backups must both be open to the owner only.
    for (const fs::path& dir : {backup, backup.parent_path()}) {
        struct stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }

    notes.clear();
    ASSERT_TRUE(apply(legacy));
    EXPECT_TRUE(notes.at(0).starts_with("UI profile applied: mode=legacy, DPI=original, font=original; registry backup="))
        << notes[0];
}

TEST_F(UIProfileTest, KeepsStateAndBaselineAsSortedPrettyJson) {
    ASSERT_TRUE(apply(retina));
    // The first check ties the file to the encoder, the second fixes the exact bytes: sorted keys,
    // two spaces of indent and no newline at the end.
    EXPECT_EQ(readText(prefix() / UIProfile::stateFileName), records::encodePretty(toJson(retina)));
    EXPECT_EQ(readText(prefix() / UIProfile::stateFileName),
              "{\n  \"dpi\": 192,\n  \"font\": \"PingFang SC\",\n  \"fontFile\": \"PingFang.ttc\",\n"
              "  \"mode\": \"retina\",\n  \"schema\": 2\n}");

    auto baseline = nlohmann::json::parse(readText(prefix() / UIProfile::baselineFileName));
    auto targets = UIProfile::managedTargets();
    // One record for each managed target, in the order of managedTargets(), which is why the loop
    // can pair them by index.
    ASSERT_EQ(baseline.size(), 18u);
    for (size_t i = 0; i < targets.size(); ++i) {
        UIProfile::Original record = uiOriginalFromJson(baseline[i]);
        EXPECT_EQ(record.target, targets[i]);
        EXPECT_EQ(record.entry, WineRegistryText::entry(
                                    targets[i].file == "user.reg" ? testing::fixtureUserReg() : testing::fixtureSystemReg(),
                                    targets[i]));
        // A value that did not exist is recorded by leaving the "entry" key out, not by a null or
        // an empty string. That is how legacy knows to remove the value instead of writing it.
        EXPECT_EQ(baseline[i].contains("entry"), record.entry.has_value());
    }
}

// The recorded state decides this before prepare is called, so an unchanged plan costs no server
// stop, no backup and no log line.
TEST_F(UIProfileTest, AnEqualPlanTouchesNothing) {
    ASSERT_TRUE(apply(retina));
    Snapshot before(prefix());
    prepared = 0;
    notes.clear();
    EXPECT_FALSE(apply(retina));
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(Snapshot(prefix()), before);
}

TEST_F(UIProfileTest, LegacyPutsEveryValueBackAndTheBaselineNeverChanges) {
    ASSERT_TRUE(apply(retina));
    std::string baseline = readText(prefix() / UIProfile::baselineFileName);
    // The second plan is applied on top of retina's values. Were the baseline recorded again here,
    // legacy would restore retina's entries in place of the fixture's.
    ASSERT_TRUE(apply(standard));
    ASSERT_TRUE(apply(legacy));
    EXPECT_EQ(readText(prefix() / UIProfile::baselineFileName), baseline);
    EXPECT_EQ(readText(prefix() / "system.reg"), testing::fixtureSystemReg());
    // The appended section stays, empty.
    EXPECT_EQ(readText(prefix() / "user.reg"), testing::fixtureUserReg() + "\n[Software\\\\Wine\\\\Mac Driver]\n");
    // Legacy is recorded as a plan like the others, so the state file is written and not removed.
    EXPECT_EQ(uiPlanFromJson(nlohmann::json::parse(readText(prefix() / UIProfile::stateFileName))), legacy);
}

TEST_F(UIProfileTest, FontLinkIsBuiltFromTheBaselineEachTime) {
    ASSERT_TRUE(apply(retina));
    ASSERT_TRUE(apply(standard));
    std::string link = *entryOf(prefix(), UIProfile::managedTargets().back());
    // The first and the last occurrence being at the same place means the link appears once.
    // Building on the current value instead of the baseline would put a second PingFang in front
    // on the second apply.
    EXPECT_EQ(link.find("PingFang.ttc,PingFang SC"), link.rfind("PingFang.ttc,PingFang SC")) << link;
}

TEST_F(UIProfileTest, WithoutChineseFontOnlyTheDPIChanges) {
    // A DPI with no font: every font value has to keep its fixture entry, as if the profile did
    // not manage it.
    UIPlan plan{2, DisplayMode::retina, 192, std::nullopt, std::nullopt};
    ASSERT_TRUE(apply(plan));
    for (const auto& target : UIProfile::managedTargets()) {
        if (target.name == "RetinaMode" || target.name == "LogPixels") continue;
        EXPECT_EQ(entryOf(prefix(), target),
                  WineRegistryText::entry(target.file == "user.reg" ? testing::fixtureUserReg()
                                                                    : testing::fixtureSystemReg(),
                                          target))
            << target.name;
    }
    // Compares the whole file: managed target 3 is the LogPixels value kept in system.reg, and
    // nothing else there may differ.
    EXPECT_EQ(readText(prefix() / "system.reg"),
              WineRegistryText::replacing(testing::fixtureSystemReg(), UIProfile::managedTargets()[3],
                                          "\"LogPixels\"=dword:000000c0"));
}

TEST_F(UIProfileTest, WithoutAFontFileTheLinkStaysAsItWas) {
    // A link entry needs a file name before the face, so without one only the substitutes and the
    // window fonts can take the new face.
    UIPlan plan{2, DisplayMode::standard, 96, "Heiti SC", std::nullopt};
    ASSERT_TRUE(apply(plan));
    EXPECT_EQ(entryOf(prefix(), UIProfile::fontTargets()[1]), "\"MS Shell Dlg\"=\"Heiti SC\"");
    EXPECT_EQ(*WineRegistryText::hexBytes(*entryOf(prefix(), UIProfile::windowFontTargets()[0]), "hex"),
              *WineRegistryText::hexBytes(testing::fixtureWindowFontEntry("CaptionFont", u"Heiti SC"), "hex"));
    EXPECT_EQ(entryOf(prefix(), UIProfile::managedTargets().back()),
              WineRegistryText::entry(testing::fixtureSystemReg(), UIProfile::managedTargets().back()));
}

TEST_F(UIProfileTest, AWindowFaceTheUserChoseIsKept) {
    // Overwrites the prefix made by SetUp, this time with window font records that carry another
    // face. The profile looks at the face in each record and leaves this one alone, even though
    // the plan names a font.
    testing::writeFixturePrefix(prefix(), u"Comic Sans MS");
    ASSERT_TRUE(apply(retina));
    for (const auto& target : UIProfile::windowFontTargets())
        EXPECT_EQ(entryOf(prefix(), target), testing::fixtureWindowFontEntry(target.name, u"Comic Sans MS"));
}

TEST_F(UIProfileTest, PrepareRunsBeforeTheRegistryIsRead) {
    UIProfile profile(testing::hostFiles(), prefix());
    // What prepare leaves behind (a stopped server saves the registry) is what gets edited.
    ASSERT_TRUE(profile.apply(
        retina,
        [&] {
            // Stands in for the server's save by adding a value to user.reg from inside prepare.
            // If the files were read before the callback, the profile would write its older copy
            // back and the value would be lost.
            writeText(prefix() / "user.reg",
                      WineRegistryText::replacing(testing::fixtureUserReg(),
                                                  {"user.reg", "Control Panel\\\\Desktop", "Saved"}, "\"Saved\"=\"1\""));
        },
        {}));
    EXPECT_EQ(entryOf(prefix(), {"user.reg", "Control Panel\\\\Desktop", "Saved"}), "\"Saved\"=\"1\"");
}

TEST_F(UIProfileTest, AFailedPrepareStopsEverything) {
    Snapshot before(prefix());
    UIProfile profile(testing::hostFiles(), prefix());
    try {
        // The callback's error must come out of apply with its domain and code unchanged, and
        // before the backup is made, since the Snapshot counts backups too.
        profile.apply(retina, [] { throw Error("QelvanStudio.UI", 2, "busy"); }, {});
        ADD_FAILURE();
    } catch (const Error& error) {
        EXPECT_TRUE(error.is("QelvanStudio.UI", 2));
    }
    EXPECT_EQ(Snapshot(prefix()), before);
}

TEST_F(UIProfileTest, RefusesRegistryFilesItCannotRecognise) {
    // In turn: a header with another version, a byte order mark before the header, a lone 0xE9
    // byte that is not valid UTF-8, and an empty file.
    const std::string bad[] = {
        "WINE REGISTRY Version 1\n[A]\n",
        "\xEF\xBB\xBFWINE REGISTRY Version 2\n",
        "WINE REGISTRY Version 2\n\"caf\xE9\"=\"1\"\n",
        "",
    };
    for (const std::string& text : bad) {
        SCOPED_TRACE(text);
        writeText(prefix() / "system.reg", text);
        // Taken after the bad text is written, so the comparison covers only what apply does.
        Snapshot before(prefix());
        prepared = 0;
        Error error = applyFailing(UIProfile(testing::hostFiles(), prefix()), retina);
        EXPECT_TRUE(error.is(domains::ui, 1));
        EXPECT_EQ(error.description(), UIError::unrecognizedRegistry().description());
        // Prepare has already run by the time the file is refused, because the registry is read
        // only after it.
        EXPECT_EQ(prepared, 1);
        EXPECT_EQ(Snapshot(prefix()), before);
    }
}

TEST_F(UIProfileTest, AMissingRegistryFileIsAPlatformError) {
    fs::remove(prefix() / "user.reg");
    Error error = applyFailing(UIProfile(testing::hostFiles(), prefix()), retina);
    // A missing file keeps its system error code; it is not reported as an unrecognised registry.
    EXPECT_TRUE(error.is(domains::posix, ENOENT));
}

TEST_F(UIProfileTest, AWindowFontRecordOf90BytesStopsBeforeAnyWrite) {
    // A Windows LOGFONTW takes 92 bytes: 28 bytes of metrics and flags, then 32 UTF-16 units for
    // the face. A record of 90 bytes does not fit that layout, and one such record is enough to
    // refuse the plan.
    std::string user = WineRegistryText::replacing(
        testing::fixtureUserReg(), UIProfile::windowFontTargets()[2],
        testing::fixtureWindowFontEntry("IconFont", u"Tahoma", 90));
    writeText(prefix() / "user.reg", user);
    Snapshot before(prefix());
    Error error = applyFailing(UIProfile(testing::hostFiles(), prefix()), retina);
    EXPECT_TRUE(error.is(domains::ui, 3));
    EXPECT_EQ(Snapshot(prefix()), before);
    // Without a font the record is not looked at.
    EXPECT_TRUE(apply({2, DisplayMode::retina, 192, std::nullopt, std::nullopt}));
}

TEST_F(UIProfileTest, ACorruptBaselineStopsBeforeAnyWrite) {
    // In turn: JSON cut short, an object where a list is expected, a record without a target, and
    // a target whose file is a number. All must surface as JSON errors, and before the backup,
    // because the Snapshot would show a new one.
    for (const char* text : {"[{\"target\":", "{}", "[{\"entry\":\"x\"}]", "[{\"target\":{\"file\":1}}]"}) {
        SCOPED_TRACE(text);
        writeText(prefix() / UIProfile::baselineFileName, text);
        Snapshot before(prefix());
        Error error = applyFailing(UIProfile(testing::hostFiles(), prefix()), retina);
        EXPECT_EQ(error.domain(), domains::json);
        EXPECT_EQ(Snapshot(prefix()), before);
    }
}

TEST_F(UIProfileTest, ADanglingLinkAtTheBaselinePathIsNoBaseline) {
    // The link points to a file that does not exist, so there is nothing to read and a new
    // baseline is taken.
    fs::create_symlink(prefix() / "gone.json", prefix() / UIProfile::baselineFileName);
    EXPECT_TRUE(apply(retina));
    // The atomic write replaces the link itself with a regular file. That the new baseline is
    // complete shows below, where legacy restores system.reg from it.
    EXPECT_FALSE(fs::is_symlink(prefix() / UIProfile::baselineFileName));
    EXPECT_TRUE(apply(legacy));
    EXPECT_EQ(readText(prefix() / "system.reg"), testing::fixtureSystemReg());
}

// Every write of the prefix's registry files fails after the first one went through.
class RegistryWritesFailAfterTheFirst : public testing::FaultyFileSystem {
public:
    explicit RegistryWritesFailAfterTheFirst(fs::path prefix) : prefix_(std::move(prefix)) {}
    // Both ways of writing are overridden so that the count holds whichever one the profile uses.
    // The check comes before the real write, so a refused write leaves the target untouched.
    void writeFileAtomically(const path& p, std::string_view bytes, unsigned mode) override {
        check(p);
        FaultyFileSystem::writeFileAtomically(p, bytes, mode);
    }
    void writePiecesAtomically(const path& p, std::span<const std::string_view> pieces, unsigned mode) override {
        check(p);
        FaultyFileSystem::writePiecesAtomically(p, pieces, mode);
    }

private:
    void check(const path& p) {
        // The path test comes first, so only writes to the two live registry files are counted.
        // Backups, baseline and state have other paths and pass through. One counter serves both
        // files: user.reg is write 1, system.reg is write 2 and fails, and putting user.reg back
        // is write 3 and fails too.
        if ((p == prefix_ / "user.reg" || p == prefix_ / "system.reg") && ++writes_ > 1)
            throw posixError(ENOSPC, "无法写入文件：" + p.string());
    }
    fs::path prefix_;
    int writes_ = 0;
};

TEST_F(UIProfileTest, ARegistryFileThatCannotBePutBackLeavesNoStateBehind) {
    ASSERT_TRUE(apply(standard));
    {
        // user.reg takes the new plan, system.reg fails, and so does putting user.reg back: the
        // old state must not come back to claim a plan the files no longer hold.
        RegistryWritesFailAfterTheFirst failing(prefix());
        Error error = applyFailing(UIProfile(failing, prefix()), retina);
        EXPECT_TRUE(error.is(domains::posix, ENOSPC));
    }
    // With no state file the next start has nothing to compare its plan with and must write. Had
    // the standard state survived, the apply(standard) below would return false while user.reg
    // still held retina's values.
    EXPECT_FALSE(fs::exists(prefix() / UIProfile::stateFileName));
    EXPECT_EQ(entryOf(prefix(), UIProfile::managedTargets()[0]), "\"RetinaMode\"=\"y\"");
    // The next start writes its plan again, the one that was in place before included.
    prepared = 0;
    EXPECT_TRUE(apply(standard));
    EXPECT_EQ(prepared, 1);
    EXPECT_TRUE(apply(legacy));
    EXPECT_EQ(readText(prefix() / "system.reg"), testing::fixtureSystemReg());
}

TEST_F(UIProfileTest, ACorruptStateIsIgnored) {
    // In turn: text that is not JSON, an object lacking the other fields, and a list. Unlike a
    // corrupt baseline, which stops the run, a corrupt state just counts as no plan in place.
    for (const char* text : {"not json", "{\"mode\":\"retina\"}", "[]"}) {
        writeText(prefix() / UIProfile::stateFileName, text);
        prepared = 0;
        // From the second text on, the registry already holds retina's values, yet apply must
        // still return true: the state file decides, not the registry.
        EXPECT_TRUE(apply(retina)) << text;
        EXPECT_EQ(prepared, 1);
        EXPECT_EQ(uiPlanFromJson(nlohmann::json::parse(readText(prefix() / UIProfile::stateFileName))), retina);
    }
}

TEST_F(UIProfileTest, AFailedRegistryWriteRestoresBothFilesAndKeepsTheState) {
    ASSERT_TRUE(apply(standard));
    Snapshot before(prefix());
    // user.reg is written first; system.reg's write fails after it.
    testing::FaultyFileSystem faulty(1, prefix() / "system.reg");
    Error error = applyFailing(UIProfile(faulty, prefix()), retina);
    EXPECT_TRUE(error.is(domains::posix, ENOSPC));
    Snapshot after(prefix());
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.system, before.system);
    EXPECT_EQ(after.state, before.state);
    // The backup is made before the first registry write and stays after the failure.
    EXPECT_EQ(after.backups, before.backups + 1);
    // The next start tries again.
    EXPECT_TRUE(apply(retina));
    EXPECT_EQ(entryOf(prefix(), UIProfile::managedTargets()[0]), "\"RetinaMode\"=\"y\"");
}

TEST_F(UIProfileTest, AFailedStateWriteRestoresTheRegistry) {
    ASSERT_TRUE(apply(standard));
    Snapshot before(prefix());
    // The fault is tied to the state path, so both registry files can be written and put back
    // normally.
    testing::FaultyFileSystem faulty(1, prefix() / UIProfile::stateFileName);
    Error error = applyFailing(UIProfile(faulty, prefix()), retina);
    EXPECT_TRUE(error.is(domains::posix, ENOSPC));
    Snapshot after(prefix());
    EXPECT_EQ(after.user, before.user);
    EXPECT_EQ(after.system, before.system);
    EXPECT_EQ(after.state, before.state);
}

TEST_F(UIProfileTest, ADirectoryInPlaceOfTheStateFileLeavesTheRegistryAsItWas) {
    // A file cannot be renamed over a directory, so the state cannot be stored. The run must then
    // end with the fixture registry and leave the directory alone.
    fs::create_directory(prefix() / UIProfile::stateFileName);
    Error error = applyFailing(UIProfile(testing::hostFiles(), prefix()), retina);
    EXPECT_EQ(error.domain(), domains::posix);
    EXPECT_EQ(readText(prefix() / "user.reg"), testing::fixtureUserReg());
    EXPECT_EQ(readText(prefix() / "system.reg"), testing::fixtureSystemReg());
    EXPECT_TRUE(fs::is_directory(prefix() / UIProfile::stateFileName));
}

TEST_F(UIProfileTest, FailedBackupOrBaselineWritesChangeNoRegistryFile) {
    Snapshot before(prefix());
    // The backup directory already exists with something in it, which must not disturb the run;
    // the fault hits the baseline, the step after the backup.
    fs::create_directories(prefix() / UIProfile::backupDirectoryName);
    writeText(prefix() / UIProfile::backupDirectoryName / "placeholder", "");
    testing::FaultyFileSystem faulty(1, prefix() / UIProfile::baselineFileName);
    Error error = applyFailing(UIProfile(faulty, prefix()), retina);
    EXPECT_TRUE(error.is(domains::posix, ENOSPC));
    EXPECT_EQ(readText(prefix() / "user.reg"), before.user);
    EXPECT_EQ(readText(prefix() / "system.reg"), before.system);
    EXPECT_FALSE(fs::exists(prefix() / UIProfile::stateFileName));

    fs::remove_all(prefix() / UIProfile::backupDirectoryName);
    // A plain file now blocks the backup directory. The missing baseline at the end shows that the
    // backup comes first and that its failure stops the run.
    writeText(prefix() / UIProfile::backupDirectoryName, "a file where the backups go");
    error = applyFailing(UIProfile(testing::hostFiles(), prefix()), retina);
    EXPECT_EQ(error.domain(), domains::posix);
    EXPECT_EQ(readText(prefix() / "user.reg"), before.user);
    EXPECT_EQ(readText(prefix() / "system.reg"), before.system);
    EXPECT_FALSE(fs::exists(prefix() / UIProfile::baselineFileName));
}

TEST_F(UIProfileTest, ARunCutShortBetweenTheWritesIsRepairedByTheNextOne) {
    ASSERT_TRUE(apply(standard));
    const std::string standardUser = readText(prefix() / "user.reg");
    const std::string standardSystem = readText(prefix() / "system.reg");

    // A child process applies retina and dies the moment it is about to replace system.reg,
    // after user.reg was written: no restore pass, no state write.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This fault ends the child with status 0, which the parent checks for. Status 1 would
        // mean apply returned without reaching the fault; the _exit also keeps the child from
        // carrying on with the parent's tests.
        testing::FaultyFileSystem dies(1, prefix() / "system.reg", testing::FaultyFileSystem::Fault::exit);
        UIProfile(dies, prefix()).apply(retina, {}, {});
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // Confirms the half-written mix before going on: user.reg holds retina's values while
    // system.reg still holds standard's.
    ASSERT_EQ(entryOf(prefix(), UIProfile::managedTargets()[0]), "\"RetinaMode\"=\"y\"");
    ASSERT_EQ(readText(prefix() / "system.reg"), standardSystem);

    // Whatever the next start asks for, the plan that was in place before included, the
    // registry ends exactly as that plan writes it.
    prepared = 0;
    // Must return true although standard was the last plan completed. The cut run may therefore
    // not leave behind a state that still claims standard.
    EXPECT_TRUE(apply(standard));
    EXPECT_EQ(prepared, 1);
    EXPECT_EQ(readText(prefix() / "user.reg"), standardUser);
    EXPECT_EQ(readText(prefix() / "system.reg"), standardSystem);
    EXPECT_TRUE(apply(legacy));
    EXPECT_EQ(readText(prefix() / "system.reg"), testing::fixtureSystemReg());
    EXPECT_EQ(readText(prefix() / "user.reg"), testing::fixtureUserReg() + "\n[Software\\\\Wine\\\\Mac Driver]\n");
}

}  // namespace
}  // namespace qelvan

namespace qelvan {
namespace {

// The registry files and the state after a sequence of plans on a fresh fixture prefix.
struct ProfileOutcome {
    // Baseline and backups are left out: a cut start followed by another makes a different number
    // of backups than one that ran through, so a full Snapshot would differ for no real reason.
    std::string user, system;
    std::optional<std::string> state;
    bool operator==(const ProfileOutcome&) const = default;
};

ProfileOutcome outcomeOf(const fs::path& prefix) {
    Snapshot snapshot(prefix);
    return {snapshot.user, snapshot.system, snapshot.state};
}

// A start from `standard` to `retina` is cut at each change it makes, by a failing write or by
// the process ending there. Whatever the next start asks for, the old plan or the new one, it
// must end exactly as a start that was never cut, and `legacy` then puts every value back.
TEST(UIProfileFaults, EveryCutStartIsCompletedByTheNextOne) {
    // Rebuilds the prefix with standard in place, so each cut starts from the same files and no
    // earlier fault leaks into the next case.
    auto fresh = [](const fs::path& prefix) {
        fs::remove_all(prefix);
        testing::writeFixturePrefix(prefix);
        ASSERT_TRUE(UIProfile(testing::hostFiles(), prefix).apply(standard, {}, {}));
    };
    testing::TempDir dir;
    const fs::path prefix = dir / "WinePrefix";

    // The expected result for each next plan, taken from runs without a fault: standard, then
    // retina, then the next plan.
    std::map<DisplayMode, ProfileOutcome> reference;
    int changes = 0;
    for (const UIPlan* next : {&standard, &retina}) {
        fresh(prefix);
        // Used without a fault here, only to count the changes one start from standard to retina
        // makes. That count is the upper bound for the cuts below.
        testing::FaultyFileSystem counting;
        ASSERT_TRUE(UIProfile(counting, prefix).apply(retina, {}, {}));
        changes = counting.changeCount();
        // For retina this run finds its plan in place and writes nothing; for standard it writes
        // the values back. The result is not asserted because it differs between the two.
        UIProfile(testing::hostFiles(), prefix).apply(*next, {}, {});
        reference[next->mode] = outcomeOf(prefix);
    }
    // Guards against a loop that tests almost nothing because the counter missed the changes.
    ASSERT_GE(changes, 5);

    for (auto fault : {testing::FaultyFileSystem::Fault::error, testing::FaultyFileSystem::Fault::exit}) {
        // Each change is cut four times, by two kinds of fault and with two next plans; five
        // changes would give 20 cases.
        for (int at = 1; at <= changes; ++at) {
            for (const UIPlan* next : {&standard, &retina}) {
                SCOPED_TRACE("change " + std::to_string(at) + (fault == testing::FaultyFileSystem::Fault::exit
                                                                   ? " (process ended)" : " (write failed)") +
                             ", next plan " + rawValue(next->mode));
                fresh(prefix);
                if (fault == testing::FaultyFileSystem::Fault::error) {
                    testing::FaultyFileSystem faulty(at);
                    // An error is expected for every position, so no failed change may be
                    // swallowed by apply.
                    EXPECT_THROW(UIProfile(faulty, prefix).apply(retina, {}, {}), Error);
                } else {
                    pid_t child = ::fork();
                    ASSERT_GE(child, 0);
                    if (child == 0) {
                        // The empty path ties the fault to no single file: the change with number
                        // `at` ends the process, whichever file it concerns.
                        testing::FaultyFileSystem dies(at, {}, testing::FaultyFileSystem::Fault::exit);
                        UIProfile(dies, prefix).apply(retina, {}, {});
                        ::_exit(1);
                    }
                    int status = 0;
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fault was not reached";
                }
                // Not asserted, since whether this start has anything to write depends on where
                // the cut fell. Only the files it ends with count.
                UIProfile(testing::hostFiles(), prefix).apply(*next, {}, {});
                EXPECT_EQ(outcomeOf(prefix), reference[next->mode]);
                // Shows that the baseline survived the cut: a baseline recorded from half-written
                // files would make legacy restore the wrong values.
                ASSERT_TRUE(UIProfile(testing::hostFiles(), prefix).apply(legacy, {}, {}));
                EXPECT_EQ(readText(prefix / "system.reg"), testing::fixtureSystemReg());
            }
        }
    }
}

}  // namespace
}  // namespace qelvan
