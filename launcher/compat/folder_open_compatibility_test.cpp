/*
 * Checks the folder-open module in layers: first its fixed registry lines and text operations,
 * then the JSON state record and its rules, then whole runs of apply on a small prefix that the
 * fixture builds in a temporary directory. A run goes through the host file system, while the
 * fixture counts the calls of prepare and collects the notes. Tests look at single registry values
 * and the decoded record, or compare a snapshot of the whole prefix before and after to show that
 * a run changed nothing. The last test cuts runs at successive file changes and requires the next
 * run to reach the same end as an uncut one.
 */
#include "compat/folder_open_compatibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "compat/folder_open_error.h"
#include "compat/registry_target.h"
#include "compat/wine_registry_text.h"
#include "base/records.h"
#include "platform/sha256.h"
#include "support/error_matching.h"
#include "support/faulty_file_system.h"
#include "support/test_support.h"

namespace qelvan::FolderOpenCompatibility {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using qelvan::testing::readText;
using qelvan::testing::TempDir;
using qelvan::testing::writeText;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// The raw literals keep the doubled backslashes, because sections are named in the written form of
// "system.reg", where a path separator takes two characters. The paths are spelled out here and
// not taken from targets(), so that a slip in the module's own list shows up as a mismatch.
const std::string folderOpen = R"(Software\\Classes\\folder\\shell\\open\\command)";
const std::string folderExplore = R"(Software\\Classes\\folder\\shell\\explore\\command)";
const std::string directoryOpen = R"(Software\\Classes\\Directory\\shell\\open\\command)";
const std::string directoryExplore = R"(Software\\Classes\\Directory\\shell\\explore\\command)";
const std::string appPathsExplorer = R"(Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\explorer.exe)";
// This path is the parent of the explorer.exe section above and also of the iexplore.exe section
// below. That is why its header can have a subsection even when it holds no value itself.
const std::string appPaths = R"(Software\\Microsoft\\Windows\\CurrentVersion\\App Paths)";

const std::string expectedCommand = R"(@="\"C:\\windows\\system32\\qelvanstudio-folder-open.exe\" \"%1\\.\"")";
const std::string expectedPath = R"(@="C:\\windows\\system32\\qelvanstudio-folder-open.exe")";

// Notes are compared as whole strings and in order, so a change of wording in the module has to be
// repeated here.
const std::string configuredNote =
    "native folder opening configured via winebrowser (directory verbs + explorer + empty-file working directory)";
const std::string restoredNote = "native folder opening restored to previous configuration";

// The first line is the one that marks a text as Wine's format; a text starting with REGEDIT4 is
// refused further down. The head ends with a blank line, so expected texts can be built by plain
// concatenation.
const std::string registryHead = "WINE REGISTRY Version 2\n;; All keys relative to REGISTRY\\\\Machine\n\n#arch=win64\n\n";

// Wine's DDE handler for folders, as a fresh prefix has it.
const std::string ddeBlock =
    "[Software\\\\Classes\\\\folder\\\\shell\\\\open\\\\ddeexec] 1797407784\n"
    "#time=1dd8d32f24558ee\n"
    "@=\"[ViewFolder(%l, %I, %S)]\"\n"
    "\"NoActivateHandler\"=\"\"\n";
// Both DDE blocks end with a line feed but carry no blank line. In a file a blank line follows,
// and since a block is its lines joined by line feeds, that empty last line shows up as just this
// final line feed. The constants therefore equal what splitDDE returns.
const std::string ddeApplicationBlock =
    "[Software\\\\Classes\\\\folder\\\\shell\\\\open\\\\ddeexec\\\\application] 1797407784\n"
    "#time=1dd8d32f2455b64\n"
    "@=\"Folders\"\n";
// This section has a header and a time comment but no value. It follows the DDE blocks directly,
// so a cut that ran one line too far would damage it.
const std::string contextMenuSection =
    "[Software\\\\Classes\\\\folder\\\\shellex\\\\ContextMenuHandlers] 1797407784\n"
    "#time=1dd8d32f245635c\n";
const std::string iexploreSection =
    "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\App Paths\\\\iexplore.exe] 1797407784\n"
    "#time=1dd8d32f23dd9ca\n"
    "@=\"C:\\\\Program Files\\\\Internet Explorer\\\\iexplore.exe\"\n";

// A small "system.reg" shaped like Wine's: the DDE handler, a neighbour section and an App Paths
// subsection, sections separated by blank lines.
const std::string wineSystem =
    registryHead + ddeBlock + "\n" + ddeApplicationBlock + "\n" + contextMenuSection + "\n" + iexploreSection + "\n";
// Without a DDE handler or App Paths entry, a first start has nothing to set aside and has to
// create all six sections.
const std::string plainSystem = registryHead + contextMenuSection + "\n";
// Holds no folder association, so by default nothing set by the user stands in the way of the
// module.
const std::string plainUser =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
    "[Control Panel\\\\Desktop] 1797407784\n\"LogPixels\"=dword:00000060\n\n";

// Takes the header without brackets and one complete registry line. The text must already end with
// a line feed, and the result ends with a blank line, so calls can be chained.
std::string appendSection(const std::string& text, const std::string& header, const std::string& line) {
    return text + "[" + header + "] 1797407784\n" + line + "\n\n";
}

using testing::errorOf;

// ---- the expected lines and the text operations ----

TEST(FolderOpenLines, CommandQuotesHelperAndFolderArgumentAsRegistryString) {
    EXPECT_EQ(command(), expectedCommand);
    EXPECT_EQ(helperPathLine(), expectedPath);
    EXPECT_EQ(expectedLine(folderOpen), expectedCommand);
    EXPECT_EQ(expectedLine(directoryExplore), expectedCommand);
    // The App Paths sections get the bare path, without inner quotes or an argument, because their
    // default value names a program file and not a command line.
    EXPECT_EQ(expectedLine(appPathsExplorer), expectedPath);
    EXPECT_EQ(expectedLine(appPaths), expectedPath);
}

TEST(FolderOpenLines, TargetsInConfigurationOrder) {
    // ElementsAre also checks the order. The first-start test relies on it, since it builds the
    // expected registry text by walking through targets().
    EXPECT_THAT(targets(),
                ElementsAre(folderOpen, folderExplore, directoryOpen, directoryExplore, appPathsExplorer, appPaths));
}

TEST(FolderOpenLines, CommandReadsBackAsTheWindowsCommandLine) {
    // The registry string, unescaped, is what Windows runs for a folder.
    std::string text = registryHead + "[" + folderOpen + "]\n" + command() + "\n";
    // The lookup returns the whole line, name included, not just the value.
    auto entry = WineRegistryText::entry(text, {"system.reg", folderOpen, "@"});
    ASSERT_TRUE(entry);
    // Three characters, @=", are skipped at the front and one quote is dropped at the end. For
    // @="ab", six characters long, this is substr(3, 2), which gives ab.
    std::string value = entry->substr(3, entry->size() - 4), unescaped;
    for (size_t i = 0; i < value.size(); ++i) {
        // The backslash is skipped and the character after it taken as it stands, so two
        // backslashes become one and \" becomes a quote. No other escapes occur in the command
        // line.
        if (value[i] == '\\') ++i;
        unescaped += value[i];
    }
    EXPECT_EQ(unescaped, R"("C:\windows\system32\qelvanstudio-folder-open.exe" "%1\.")");
}

TEST(SplitDDE, MovesTheDDESectionAndItsSubsectionsOut) {
    // Each block takes the blank line after it along, so the neighbour section follows the head
    // with the same spacing as before and no gap is left behind.
    auto [remaining, blocks] = splitDDE(wineSystem);
    EXPECT_EQ(remaining, registryHead + contextMenuSection + "\n" + iexploreSection + "\n");
    EXPECT_THAT(blocks, ElementsAre(ddeBlock, ddeApplicationBlock));
}

TEST(SplitDDE, MatchesWithoutRegardToCaseAndKeepsLookalikes) {
    const std::string upper = "[SOFTWARE\\\\CLASSES\\\\Folder\\\\Shell\\\\Open\\\\DDEEXEC\\\\Topic]\n@=\"x\"\n";
    // Shares all the characters of the DDE path but goes on without a separator. A plain prefix
    // comparison would take it for a subsection and move a foreign section out of the registry.
    const std::string lookalike = "[Software\\\\Classes\\\\folder\\\\shell\\\\open\\\\ddeexecutor]\n@=\"y\"\n";
    const std::string parent = "[Software\\\\Classes\\\\folder\\\\shell\\\\open]\n";
    auto [remaining, blocks] = splitDDE(registryHead + parent + upper + lookalike);
    EXPECT_EQ(remaining, registryHead + parent + lookalike);
    // The next header follows at once, so the block has no blank line of its own.
    EXPECT_THAT(blocks, ElementsAre(upper.substr(0, upper.size() - 1)));
}

TEST(SplitDDE, BlockAtTheEndRunsToTheEndOfTheText) {
    auto [remaining, blocks] = splitDDE(plainSystem + ddeApplicationBlock);
    // The empty last line (after the final line feed) goes with the block; the blank line
    // before the block stays and ends the remaining text.
    EXPECT_EQ(remaining, registryHead + contextMenuSection);
    EXPECT_THAT(blocks, ElementsAre(ddeApplicationBlock));
}

TEST(SplitDDE, TextWithoutDDEComesBackUnchanged) {
    auto [remaining, blocks] = splitDDE(plainSystem);
    EXPECT_EQ(remaining, plainSystem);
    EXPECT_THAT(blocks, IsEmpty());
}

TEST(RemovingEmptySection, RemovesHeaderWithOnlyBlankAndCommentLines) {
    // The number after the bracket, the time comment, a line of spaces and a tab, and an empty
    // line all count as nothing. Wine writes such numbers and time comments itself, so treating
    // them as content would keep emptied sections forever.
    std::string text = registryHead + "[" + folderOpen + "] 17\n#time=1\n  \t\n\n" + contextMenuSection;
    EXPECT_EQ(removingEmptySection(folderOpen, text), registryHead + contextMenuSection);
}

TEST(RemovingEmptySection, MatchesWithoutRegardToCase) {
    std::string text = registryHead + "[SOFTWARE\\\\classes\\\\FOLDER\\\\shell\\\\open\\\\command]\n\n" + contextMenuSection;
    EXPECT_EQ(removingEmptySection(folderOpen, text), registryHead + contextMenuSection);
}

TEST(RemovingEmptySection, RemovesSectionAtTheEndOfTheText) {
    // The text ends in a line feed, so its last line is empty and goes with the section. What
    // remains ends with the neighbour's last line, without the blank line that plainSystem had.
    std::string text = plainSystem + "[" + folderOpen + "]\n";
    EXPECT_EQ(removingEmptySection(folderOpen, text), registryHead + contextMenuSection);
}

TEST(RemovingEmptySection, KeepsSectionsThatStillHoldSomething) {
    // A section stays when it has a value, when a line has "#" after leading spaces, which does
    // not count as a comment, or when another section lies below it. In the third case the App
    // Paths header itself is empty and only iexplore.exe keeps it.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"value", "[" + folderOpen + "]\n\"Other\"=\"1\"\n\n"},
        {"indented comment", "[" + folderOpen + "]\n  #note\n\n"},
        {"subsection", "[" + appPaths + "]\n\n" + iexploreSection},
    };
    for (const auto& [name, body] : cases) {
        std::string text = registryHead + body + contextMenuSection;
        std::string section = name == "subsection" ? appPaths : folderOpen;
        EXPECT_EQ(removingEmptySection(section, text), text) << name;
    }
}

TEST(RemovingEmptySection, MissingSectionLeavesTextUnchanged) {
    EXPECT_EQ(removingEmptySection(folderOpen, plainSystem), plainSystem);
}

TEST(RemovingEmptySection, RemovesOnlyTheFirstOfTwoEmptyHeaders) {
    std::string header = "[" + folderOpen + "]\n";
    // The same header stands before and after the neighbour section. One call takes out the first
    // and leaves the second, so a caller must not assume that the section is gone from a text with
    // duplicates.
    std::string text = registryHead + header + contextMenuSection + header;
    EXPECT_EQ(removingEmptySection(folderOpen, text), registryHead + contextMenuSection + header);
}

// ---- the state record ----

State sampleState() {
    // A record that satisfies all the rules at once: the created section is also a command, the
    // DDE block is a real one, and the digest is computed. Tests can then break one rule at a time
    // and know which one caused the refusal.
    State state;
    state.revision = 3;
    state.enabled = true;
    state.complete = true;
    state.commands = {folderOpen, appPaths};
    state.createdSections = {appPaths};
    state.originalDDE = {ddeBlock};
    state.helperHashes = {sha256Text("helper")};
    return state;
}

TEST(FolderOpenState, EncodesSortedAndPrettyAndReadsBack) {
    State state = sampleState();
    std::string text = records::encodePretty(state.toJson());
    EXPECT_THAT(text, HasSubstr("\n  \"commands\": ["));
    std::vector<std::string> keys;
    json parsed = json::parse(text);
    for (auto& [key, value] : parsed.items()) keys.push_back(key);
    // These names are the format on disk. Renaming a required one would make fromJson throw on
    // records that earlier runs left in a prefix.
    EXPECT_THAT(keys, ElementsAre("commands", "complete", "createdSections", "enabled", "helperHashes", "originalDDE",
                                  "revision", "schema"));
    EXPECT_EQ(State::fromJson(json::parse(text), "x"), state);
}

TEST(FolderOpenState, LeavesRevisionOutWhenAbsent) {
    State state = sampleState();
    state.revision.reset();
    json value = state.toJson();
    EXPECT_FALSE(value.contains("revision"));
    EXPECT_EQ(State::fromJson(value, "x"), state);
    // An explicit null reads the same as an absent member. This holds for the revision because it
    // is the optional one.
    value["revision"] = nullptr;
    EXPECT_EQ(State::fromJson(value, "x").revision, std::nullopt);
}

TEST(FolderOpenState, IgnoresUndeclaredMembers) {
    json value = sampleState().toJson();
    value["future"] = {{"a", 1}};
    EXPECT_EQ(State::fromJson(value, "x"), sampleState());
}

TEST(FolderOpenState, MissingOrMistypedMembersAreUnreadable) {
    // The revision is not in this list, since a record without it is still readable. Each pass
    // starts from a fresh record, so one member is gone at a time.
    for (const char* key :
         {"schema", "enabled", "complete", "commands", "createdSections", "originalDDE", "helperHashes"}) {
        json missing = sampleState().toJson();
        missing.erase(key);
        Error error = errorOf([&] { State::fromJson(missing, ".qelvanstudio-folder-open.json"); });
        EXPECT_EQ(error.domain(), domains::json) << key;
    }
    // Nothing is converted: a digit in quotes is not a number, 1 is not a boolean, 1.5 is not an
    // integer, and an array is checked down to its elements. The revision may be absent, but when
    // present it must have the right type.
    const std::vector<std::pair<std::string, json>> mistyped = {
        {"schema", "1"}, {"revision", "3"}, {"enabled", 1}, {"complete", "true"},
        {"commands", "x"}, {"helperHashes", json::array({1})}, {"schema", 1.5}};
    for (const auto& [key, replacement] : mistyped) {
        json value = sampleState().toJson();
        value[key] = replacement;
        EXPECT_EQ(errorOf([&] { State::fromJson(value, "x"); }).domain(), domains::json) << key;
    }
    // Well-formed JSON whose top level is not an object is refused in the same way.
    EXPECT_EQ(errorOf([&] { State::fromJson(json::array(), "x"); }).domain(), domains::json);
}

TEST(FolderOpenState, ValidityRules) {
    struct Case {
        const char* name;
        std::function<void(State&)> change;
        bool valid;
    };
    // Commands must match a target exactly, letter case included, while DDE headers are matched
    // without regard to case. The case with the lower-case command also clears createdSections, so
    // that only the rule under test can fail. A block that starts with a DDE header but contains a
    // foreign one is invalid too, because restoring it would write that foreign section into the
    // registry.
    const std::vector<Case> cases = {
        {"sample", [](State&) {}, true},
        {"empty arrays", [](State& s) { s = State{}; }, true},
        {"all six sections", [](State& s) { s.commands = targets(); s.createdSections = targets(); }, true},
        {"DDE subsection block", [](State& s) { s.originalDDE = {ddeApplicationBlock}; }, true},
        {"DDE block in other case", [](State& s) { s.originalDDE = {"[software\\\\CLASSES\\\\folder\\\\shell\\\\open\\\\DdeExec]"}; }, true},
        {"schema 2", [](State& s) { s.schema = 2; }, false},
        {"command outside the six", [](State& s) { s.commands.push_back("Software\\\\Classes\\\\txtfile\\\\shell\\\\open\\\\command"); }, false},
        {"command in other case", [](State& s) { s.commands = {"software\\\\classes\\\\folder\\\\shell\\\\open\\\\command"}; s.createdSections = {}; }, false},
        {"created section not a command", [](State& s) { s.createdSections.push_back(folderExplore); }, false},
        {"DDE block without header", [](State& s) { s.originalDDE = {"@=\"[ViewFolder(%l, %I, %S)]\""}; }, false},
        {"DDE block with a foreign header", [](State& s) { s.originalDDE = {ddeBlock + "\n" + contextMenuSection}; }, false},
        {"upper-case digest", [](State& s) { s.helperHashes = {std::string(64, 'A')}; }, false},
        {"short digest", [](State& s) { s.helperHashes = {std::string(63, 'a')}; }, false},
    };
    for (const Case& c : cases) {
        State state = sampleState();
        c.change(state);
        EXPECT_EQ(state.isValid(), c.valid) << c.name;
    }
}

// ---- apply on a small prefix ----

class FolderOpenApplyTest : public ::testing::Test {
public:
    // Also called directly by the last test after it has deleted the prefix, so it must work when
    // the resource directory already exists. It puts the first helper version back as well,
    // undoing what a test wrote there.
    void SetUp() override {
        fs::create_directories(prefix / "drive_c/windows/system32");
        fs::create_directories(resource.parent_path());
        writeText(resource, helperV1);
        writeText(prefix / "system.reg", wineSystem);
        writeText(prefix / "user.reg", plainUser);
    }

    bool run(bool enabled) { return runWith(enabled, resource); }
    // Counts and notes add up over several runs within one test. Tests that look at the notes of a
    // later run clear them first, whereas the count of prepare calls is compared as a running
    // total.
    bool runWith(bool enabled, const std::optional<fs::path>& helper) {
        return apply(testing::hostFiles(), prefix, helper, enabled, [this] { ++prepared; },
                     [this](const std::string& line) { notes.push_back(line); });
    }

    State state() const { return State::fromJson(json::parse(readText(prefix / stateFileName)), "state"); }
    std::string system() const { return readText(prefix / "system.reg"); }
    fs::path installed() const { return prefix / installedHelperPath; }
    // An empty result means that either the section or its "@" value is absent. Tests that care
    // about the header itself use hasSection.
    std::optional<std::string> systemValue(const std::string& section) const {
        return WineRegistryText::entry(system(), {"system.reg", section, "@"});
    }
    // The order of a directory listing is unspecified, so callers use the number of backups, or
    // the first one after checking that there is exactly one.
    std::vector<fs::path> backups() const {
        std::vector<fs::path> found;
        fs::path root = prefix / backupDirectoryName;
        if (fs::exists(root))
            for (auto& entry : fs::directory_iterator(root)) found.push_back(entry.path());
        return found;
    }
    // Every item in the prefix with its contents, so a test can show nothing changed.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> items;
        for (auto it = fs::recursive_directory_iterator(prefix); it != fs::recursive_directory_iterator(); ++it) {
            std::string key = it->path().lexically_relative(prefix).string();
            // The link test has to come first, because is_regular_file follows links and would
            // record a link to a file as if it were the file itself. Permissions and times are not
            // part of the snapshot.
            if (it->is_symlink())
                items[key] = "link to " + fs::read_symlink(it->path()).string();
            else if (it->is_regular_file())
                items[key] = readText(it->path());
            else
                items[key] = "directory";
        }
        return items;
    }
    void writeState(const State& state) { writeText(prefix / stateFileName, records::encodePretty(state.toJson())); }

    // The two versions differ in their last digit only, which is enough to give them different
    // digests.
    const std::string helperV1 = "MZ folder-open helper, version 1";
    const std::string helperV2 = "MZ folder-open helper, version 2";
    // Must stay ahead of the two paths below: members are initialised in the order of declaration,
    // and both paths are built from this directory.
    TempDir dir;
    fs::path prefix = dir / "prefix";
    fs::path resource = dir / "resources/FolderOpenCompatibility/qelvanstudio-folder-open.exe";
    int prepared = 0;
    std::vector<std::string> notes;
};

TEST_F(FolderOpenApplyTest, SwitchedOffWithoutStateDoesNothingAndReadsNoRegistry) {
    fs::remove(prefix / "system.reg");  // reading it would fail
    EXPECT_FALSE(runWith(false, std::nullopt));
    EXPECT_EQ(prepared, 0);
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_FALSE(fs::exists(prefix / stateFileName));
}

TEST_F(FolderOpenApplyTest, ADanglingLinkAtTheStatePathIsNoState) {
    // The link's target does not exist, which counts as having no record. A link to an existing
    // file at the same place is refused, as the StateFileLink case shows.
    fs::create_symlink(dir / "gone.json", prefix / stateFileName);
    EXPECT_FALSE(runWith(false, std::nullopt));
    EXPECT_EQ(prepared, 0);
    // Switched on, it is a first start; the state replaces the link.
    writeText(prefix / "system.reg", plainSystem);
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre(configuredNote));
    EXPECT_FALSE(fs::is_symlink(prefix / stateFileName));
}

TEST_F(FolderOpenApplyTest, FirstStartAppendsAllSixSectionsAndInstallsTheHelper) {
    writeText(prefix / "system.reg", plainSystem);
    EXPECT_TRUE(run(true));
    EXPECT_EQ(prepared, 1);
    EXPECT_THAT(notes, ElementsAre(configuredNote));
    EXPECT_EQ(readText(installed()), helperV1);

    // Each section is appended after a blank line; the text keeps its final line feed.
    std::string expected = plainSystem;
    // plainSystem already ends with a blank line and each section brings its own, so two blank
    // lines precede the first added header. The added headers carry no number after the bracket.
    for (const std::string& section : targets()) expected += "\n[" + section + "]\n" + expectedLine(section) + "\n";
    EXPECT_EQ(system(), expected);

    State written = state();
    EXPECT_EQ(written.schema, 1);
    // Written as a number and not as currentRevision, so raising the revision makes this test fail
    // and draws attention to the records already in use.
    EXPECT_EQ(written.revision, 3);
    EXPECT_TRUE(written.enabled);
    EXPECT_TRUE(written.complete);
    EXPECT_EQ(written.commands, targets());
    EXPECT_EQ(written.createdSections, targets());
    EXPECT_THAT(written.originalDDE, IsEmpty());
    EXPECT_THAT(written.helperHashes, ElementsAre(sha256Text(helperV1)));

    auto runs = backups();
    ASSERT_EQ(runs.size(), 1u);
    // The directory name is a random UUID in upper case: version 4 puts a 4 at the start of the
    // third group and one of 8, 9, A or B at the start of the fourth.
    EXPECT_THAT(runs[0].filename().string(), ::testing::MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"));
    // The copy holds the text as it was before the run, not the edited one.
    EXPECT_EQ(readText(runs[0] / "system.reg"), plainSystem);
    struct stat info {};
    ASSERT_EQ(::stat(runs[0].c_str(), &info), 0);
    // Exactly 0700, so nobody but the owner can list or enter the directory. The backups hold a
    // full copy of the registry, and the parent directory is held to the same mode.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((prefix / backupDirectoryName).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FolderOpenApplyTest, WineDDEHandlerIsSetAsideAndSaved) {
    EXPECT_TRUE(run(true));
    // splitDDE serves as a detector here: an empty list of blocks means that no DDE section is
    // left in the registry.
    auto [remaining, blocks] = splitDDE(system());
    EXPECT_THAT(blocks, IsEmpty());
    EXPECT_EQ(systemValue(folderOpen), expectedCommand);
    EXPECT_THAT(state().originalDDE, ElementsAre(ddeBlock, ddeApplicationBlock));
    // The App Paths parent already had a subsection but no header of its own: it is created.
    EXPECT_EQ(state().createdSections, targets());
}

TEST_F(FolderOpenApplyTest, DifferentViewFolderCommandIsACustomHandler) {
    std::string custom = wineSystem;
    std::string wine = "@=\"[ViewFolder(%l, %I, %S)]\"";
    // Only the quotes around %l are new, yet the handler no longer counts as Wine's, because its
    // line is compared literally. The open command is then left unset and both DDE blocks stay,
    // while the other five sections are configured as usual.
    custom.replace(custom.find(wine), wine.size(), "@=\"[ViewFolder(\\\"%l\\\", %I, %S)]\"");
    writeText(prefix / "system.reg", custom);
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved custom DDE handler", configuredNote));
    EXPECT_EQ(systemValue(folderOpen), std::nullopt);
    EXPECT_EQ(splitDDE(system()).second.size(), 2u);
    EXPECT_THAT(state().originalDDE, IsEmpty());
    EXPECT_THAT(state().commands, ElementsAre(folderExplore, directoryOpen, directoryExplore, appPathsExplorer, appPaths));
}

TEST_F(FolderOpenApplyTest, DDEWithoutItsApplicationEntryIsACustomHandler) {
    // The ViewFolder line is Wine's own, but the application subsection with "Folders" is absent.
    // Both have to be there before the module sets the handler aside.
    writeText(prefix / "system.reg", registryHead + ddeBlock + "\n" + contextMenuSection + "\n");
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved custom DDE handler", configuredNote));
    EXPECT_EQ(systemValue(folderOpen), std::nullopt);
}

TEST_F(FolderOpenApplyTest, UserDDEHandlerIsPreserved) {
    // Wine's handler in "system.reg" is untouched here, but a handler in the user's registry is
    // enough to leave the open command alone. It has its own note, so a log tells the two cases
    // apart.
    writeText(prefix / "user.reg", plainUser + "[Software\\\\Classes\\\\folder\\\\shell\\\\open\\\\ddeexec]\n@=\"[Mine]\"\n\n");
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved custom user DDE handler", configuredNote));
    EXPECT_EQ(systemValue(folderOpen), std::nullopt);
    EXPECT_EQ(splitDDE(system()).second.size(), 2u);
}

TEST_F(FolderOpenApplyTest, UserAssociationIsPreservedAndTheOtherFiveAreConfigured) {
    // Classes set for the user take precedence over those of the machine, so a command written to
    // "system.reg" would not take effect for this verb anyway. The run goes on with the remaining
    // five sections and does not fail.
    writeText(prefix / "user.reg", appendSection(plainUser, folderOpen, "@=\"C:\\\\tools\\\\browse.exe \\\"%1\\\"\""));
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved custom user association", configuredNote));
    EXPECT_EQ(systemValue(folderOpen), std::nullopt);
    EXPECT_THAT(state().commands, ElementsAre(folderExplore, directoryOpen, directoryExplore, appPathsExplorer, appPaths));
    // The DDE handler is only set aside together with the open command.
    EXPECT_EQ(splitDDE(system()).second.size(), 2u);
}

TEST_F(FolderOpenApplyTest, UserValueEqualToOursDoesNotBlock) {
    writeText(prefix / "user.reg", appendSection(plainUser, directoryOpen, expectedCommand));
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre(configuredNote));
    EXPECT_EQ(state().commands, targets());
}

TEST_F(FolderOpenApplyTest, ExistingSystemAssociationIsPreserved) {
    writeText(prefix / "system.reg", appendSection(wineSystem, directoryExplore, "@=\"C:\\\\other.exe %1\""));
    EXPECT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved existing association", configuredNote));
    EXPECT_EQ(systemValue(directoryExplore), "@=\"C:\\\\other.exe %1\"");
    // The section must stay out of the record, because the commands listed there are the ones that
    // switching off takes back.
    EXPECT_THAT(state().commands, Not(::testing::Contains(directoryExplore)));
}

TEST_F(FolderOpenApplyTest, ExistingSectionWithoutValueIsNotRecordedAsCreated) {
    // The header exists but has no "@" value. Whether a section counts as created depends on the
    // header alone, so this one is listed among the commands but not among the created sections.
    writeText(prefix / "system.reg", appendSection(wineSystem, directoryOpen, "\"Other\"=\"1\""));
    EXPECT_TRUE(run(true));
    EXPECT_THAT(state().createdSections, Not(::testing::Contains(directoryOpen)));
    EXPECT_THAT(state().commands, ::testing::Contains(directoryOpen));
}

TEST_F(FolderOpenApplyTest, SecondStartWithNothingChangedDoesNothing) {
    ASSERT_TRUE(run(true));
    auto before = snapshot();
    notes.clear();
    EXPECT_FALSE(run(true));
    // prepare is not called again when there is nothing to do. The snapshot below includes the
    // backup directory, so a needless backup would be noticed too.
    EXPECT_EQ(prepared, 1);
    EXPECT_THAT(notes, IsEmpty());
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FolderOpenApplyTest, SwitchingOffRestoresThePreviousConfiguration) {
    ASSERT_TRUE(run(true));
    notes.clear();
    EXPECT_TRUE(run(false));
    EXPECT_EQ(prepared, 2);
    EXPECT_THAT(notes, ElementsAre(restoredNote));
    EXPECT_FALSE(fs::exists(installed()));

    // Values and created sections are gone, except the App Paths header, which keeps its
    // subsection; Wine's DDE blocks come back at the end.
    std::string expected = registryHead + contextMenuSection + "\n" + iexploreSection + "\n\n" + "[" + appPaths +
                           "]\n" + "\n" + ddeBlock + "\n" + ddeApplicationBlock;
    // Two blank lines stand before the App Paths header: one ended the original text, the other
    // was written ahead of the first added section. The five removed sections each took the blank
    // line after them along.
    EXPECT_EQ(system(), expected);
    for (const std::string& section : targets()) EXPECT_EQ(systemValue(section), std::nullopt) << section;

    State written = state();
    EXPECT_FALSE(written.enabled);
    EXPECT_TRUE(written.complete);
    EXPECT_EQ(written.revision, 3);
    // The record keeps its lists after switching off, and "enabled" alone tells that they are no
    // longer in force. The saved DDE blocks are needed again when the module is switched on the
    // next time.
    EXPECT_EQ(written.commands, targets());
    EXPECT_THAT(written.originalDDE, ElementsAre(ddeBlock, ddeApplicationBlock));
    EXPECT_EQ(backups().size(), 2u);

    // Once restored, further starts switched off have nothing to do.
    notes.clear();
    EXPECT_FALSE(run(false));
    EXPECT_EQ(prepared, 2);
    EXPECT_THAT(notes, IsEmpty());
}

TEST_F(FolderOpenApplyTest, SwitchingOffLeavesValuesChangedMeanwhile) {
    ASSERT_TRUE(run(true));
    const std::string mine = "@=\"C:\\\\mine.exe\"";
    // Plays another program that replaces one of the module's values. Switching off removes a
    // value only while it still equals the expected line, so this one survives and the unchanged
    // ones go.
    writeText(prefix / "system.reg", WineRegistryText::replacing(system(), {"system.reg", folderExplore, "@"}, mine));
    EXPECT_TRUE(run(false));
    EXPECT_EQ(systemValue(folderExplore), mine);
    EXPECT_EQ(systemValue(folderOpen), std::nullopt);
    EXPECT_FALSE(hasSection(system(), directoryOpen));
    // The open command is gone, so Wine's DDE handler is back.
    EXPECT_EQ(splitDDE(system()).second.size(), 2u);
}

TEST_F(FolderOpenApplyTest, DDEIsNotRestoredWhileSomebodyElseSetTheOpenCommand) {
    ASSERT_TRUE(run(true));
    const std::string other = "@=\"C:\\\\other.exe %1\"";
    writeText(prefix / "system.reg", WineRegistryText::replacing(system(), {"system.reg", folderOpen, "@"}, other));
    EXPECT_TRUE(run(false));
    EXPECT_EQ(systemValue(folderOpen), other);
    // Bringing Wine's handler back would attach it to a command that belongs to somebody else, so
    // the blocks stay out of the registry.
    EXPECT_THAT(splitDDE(system()).second, IsEmpty());
}

TEST_F(FolderOpenApplyTest, SwitchingOnAgainReusesTheSavedDDEBlocks) {
    ASSERT_TRUE(run(true));
    ASSERT_TRUE(run(false));
    // The restored handler picks up an extra value; what was saved first stays the original.
    std::string changed = system();
    // 22 is the length of the text being replaced: 19 characters for the quoted name, one for the
    // equals sign and two for the empty string. The handler still counts as Wine's afterwards,
    // since its "@" line is unchanged.
    changed.replace(changed.find("\"NoActivateHandler\"=\"\""), 22, "\"NoActivateHandler\"=\"1\"");
    writeText(prefix / "system.reg", changed);
    EXPECT_TRUE(run(true));
    EXPECT_THAT(state().originalDDE, ElementsAre(ddeBlock, ddeApplicationBlock));
    EXPECT_THAT(splitDDE(system()).second, IsEmpty());
    EXPECT_EQ(systemValue(folderOpen), expectedCommand);
}

TEST_F(FolderOpenApplyTest, OlderHelperOfOursIsReplaced) {
    writeText(resource, helperV2);
    State earlier = sampleState();
    // The digest in the record is what identifies the installed file as the module's own. Without
    // it the same file would be treated as foreign and the run refused.
    earlier.helperHashes = {sha256Text(helperV1)};
    earlier.commands = {};
    earlier.createdSections = {};
    earlier.originalDDE = {};
    writeState(earlier);
    writeText(installed(), helperV1);
    EXPECT_TRUE(run(true));
    EXPECT_EQ(readText(installed()), helperV2);
    // The old digest is kept and the new one added, so a copy of either version is still
    // recognised in later runs.
    EXPECT_THAT(state().helperHashes, ElementsAre(sha256Text(helperV1), sha256Text(helperV2)));
}

TEST_F(FolderOpenApplyTest, UpToDateRecordButHelperMissingReinstallsIt) {
    ASSERT_TRUE(run(true));
    fs::remove(installed());
    auto registryBefore = system();
    // The record alone would say that nothing is to be done; the absent helper is what makes the
    // run go ahead. The registry already matches, so it is not rewritten and no second backup
    // appears.
    EXPECT_TRUE(run(true));
    EXPECT_EQ(readText(installed()), helperV1);
    EXPECT_EQ(system(), registryBefore);
    EXPECT_EQ(backups().size(), 1u);
}

TEST_F(FolderOpenApplyTest, ForeignHelperIsKeptAndNothingChanges) {
    // There is no record yet, so no digest vouches for this file. The run stops before prepare is
    // called.
    writeText(installed(), "somebody else's program");
    auto before = snapshot();
    Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(FolderOpenError::is(error, FolderOpenError::Code::foreignHelper));
    EXPECT_EQ(error.description(), "目录打开组件已被其他程序修改，已保留原文件。");
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FolderOpenApplyTest, SwitchingOffLeavesAForeignHelper) {
    ASSERT_TRUE(run(true));
    writeText(installed(), "somebody else's program");
    // Switching on fails over such a file, but switching off succeeds: the registry is restored
    // and only the deletion of the helper is skipped.
    EXPECT_TRUE(run(false));
    EXPECT_EQ(readText(installed()), "somebody else's program");
}

TEST_F(FolderOpenApplyTest, InterruptedRunIsFinished) {
    ASSERT_TRUE(run(true));
    State interrupted = state();
    // The rest of the record is up to date, so this flag alone is what makes the next run do the
    // work again.
    interrupted.complete = false;
    writeState(interrupted);
    notes.clear();
    EXPECT_TRUE(run(true));
    EXPECT_EQ(prepared, 2);
    EXPECT_THAT(notes, ElementsAre(configuredNote));
    EXPECT_TRUE(state().complete);
    EXPECT_EQ(backups().size(), 1u);  // the registry was already in place
}

TEST_F(FolderOpenApplyTest, RecordOfAnotherRevisionIsRedone) {
    ASSERT_TRUE(run(true));
    State older = state();
    // A record without a revision is treated like one of another revision, even though everything
    // else in it matches.
    older.revision.reset();
    writeState(older);
    EXPECT_TRUE(run(true));
    EXPECT_EQ(state().revision, 3);
}

TEST_F(FolderOpenApplyTest, InterruptedRunLeavesHelperThatIsRecognisedAsOurs) {
    // A run stopped after writing its record and the new helper but before the registry.
    writeText(resource, helperV2);
    // The defaults leave "complete" false and the commands empty, as if no section had been set
    // yet. The digest of the first version makes the installed copy replaceable.
    State interrupted;
    interrupted.enabled = true;
    interrupted.helperHashes = {sha256Text(helperV1)};
    writeState(interrupted);
    writeText(installed(), helperV1);
    EXPECT_TRUE(run(true));
    EXPECT_EQ(readText(installed()), helperV2);
    EXPECT_EQ(state().commands, targets());
}

TEST_F(FolderOpenApplyTest, PrepareFailureIsPassedOnBeforeAnythingChanges) {
    auto before = snapshot();
    Error error = errorOf([&] {
        // The exception leaves apply unchanged, and the snapshot shows that not even the state
        // record has been written by then.
        apply(testing::hostFiles(), prefix, resource, true, [] { throw Error("QelvanStudio.Launcher", 5, "busy"); },
              [](const std::string&) {});
    });
    EXPECT_EQ(error.description(), "busy");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FolderOpenApplyTest, SwitchedOnWithoutHelperResource) {
    Error error = errorOf([&] { runWith(true, std::nullopt); });
    EXPECT_TRUE(FolderOpenError::is(error, FolderOpenError::Code::missingHelper));
    EXPECT_EQ(error.description(), "安装包缺少目录打开组件。");
}

TEST_F(FolderOpenApplyTest, MissingHelperResourceIsThePlatformError) {
    fs::remove(resource);
    // Giving no path at all is the module's own missingHelper error, whereas a path to a file that
    // does not exist gives the platform's ENOENT.
    Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(error.is(domains::posix, ENOENT));
}

TEST_F(FolderOpenApplyTest, InvalidStateRecordIsRefused) {
    State invalid = sampleState();
    // The record can still be decoded but breaks its own rules, which gives unrecognizedState and
    // not the decoding error tested next.
    invalid.schema = 2;
    writeState(invalid);
    auto before = snapshot();
    Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(FolderOpenError::is(error, FolderOpenError::Code::unrecognizedState));
    EXPECT_EQ(error.description(), "无法识别目录打开配置记录。");
    EXPECT_EQ(prepared, 0);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(FolderOpenApplyTest, UnreadableStateRecordIsTheDecodingError) {
    // First a text that is cut off, then well-formed JSON without the required members. Both fail
    // even when switching off, since the record is needed to know what to undo.
    writeText(prefix / stateFileName, "{\"schema\": 1");
    EXPECT_EQ(errorOf([&] { run(false); }).domain(), domains::json);
    writeText(prefix / stateFileName, "{\"schema\": 1}");
    EXPECT_EQ(errorOf([&] { run(false); }).domain(), domains::json);
}

struct RefusalCase {
    // Also forms the name of the generated test, so it has to be unique and limited to letters and
    // digits.
    const char* name;
    // Receives the fixture from outside the class, which is why the fixture's members are public.
    std::function<void(FolderOpenApplyTest&)> arrange;
    FolderOpenError::Code code;
    std::string refused;  // the last path component named in the description
};

// GoogleTest uses this to print the parameter; without it a failure would show the raw bytes of
// the struct.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

class FolderOpenRefusalTest : public FolderOpenApplyTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FolderOpenRefusalTest, RefusesAndLeavesThePrefixUntouched) {
    // Runs after SetUp and before the snapshot, so the planted obstacle is part of the state that
    // must survive unchanged.
    GetParam().arrange(*this);
    auto before = snapshot();
    Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(FolderOpenError::is(error, GetParam().code)) << error.debugDescription();
    // Covers the two codes used in the table below. A case with a third code would need its own
    // text here.
    const char* text = GetParam().code == FolderOpenError::Code::unexpectedPath ? "目录打开配置路径异常，未修改："
                                                                                 : "目录打开配置文件类型异常，未修改：";
    EXPECT_EQ(error.description(), text + GetParam().refused);
    EXPECT_EQ(snapshot(), before);
}

using Code = FolderOpenError::Code;

// Each case puts a link, a directory or a plain file where the run expects something else. A wrong
// directory on the way gives unexpectedPath and a wrong file gives unexpectedFileType, and the
// description names the first component that is wrong.
INSTANTIATE_TEST_SUITE_P(
    LinksAndOtherKinds, FolderOpenRefusalTest,
    ::testing::Values(
        RefusalCase{"StateFileLink",
                    [](FolderOpenApplyTest& t) {
                        // The record behind the link is a valid one, so the refusal can only come
                        // from the link.
                        writeText(t.dir / "elsewhere.json", records::encodePretty(sampleState().toJson()));
                        fs::create_symlink(t.dir / "elsewhere.json", t.prefix / stateFileName);
                    },
                    Code::unexpectedFileType, ".qelvanstudio-folder-open.json"},
        RefusalCase{"StateFileDirectory", [](FolderOpenApplyTest& t) { fs::create_directory(t.prefix / stateFileName); },
                    Code::unexpectedFileType, ".qelvanstudio-folder-open.json"},
        RefusalCase{"HelperResourceLink",
                    [](FolderOpenApplyTest& t) {
                        fs::rename(t.resource, t.dir / "real.exe");
                        fs::create_symlink(t.dir / "real.exe", t.resource);
                    },
                    Code::unexpectedFileType, "qelvanstudio-folder-open.exe"},
        RefusalCase{"InstalledCopyLink", [](FolderOpenApplyTest& t) { fs::create_symlink(t.resource, t.installed()); },
                    Code::unexpectedFileType, "qelvanstudio-folder-open.exe"},
        RefusalCase{"DanglingInstalledCopyLink",
                    [](FolderOpenApplyTest& t) { fs::create_symlink(t.dir / "gone.exe", t.installed()); },
                    Code::unexpectedFileType, "qelvanstudio-folder-open.exe"},
        RefusalCase{"InstalledCopyDirectory", [](FolderOpenApplyTest& t) { fs::create_directory(t.installed()); },
                    Code::unexpectedFileType, "qelvanstudio-folder-open.exe"},
        RefusalCase{"System32Link",
                    [](FolderOpenApplyTest& t) {
                        // The real directory is moved out and linked back, so the path still
                        // resolves with all its contents. It is refused because writing through
                        // the link would change files outside the prefix.
                        fs::rename(t.prefix / "drive_c/windows/system32", t.dir / "system32");
                        fs::create_directory_symlink(t.dir / "system32", t.prefix / "drive_c/windows/system32");
                    },
                    Code::unexpectedPath, "system32"},
        RefusalCase{"WindowsFile",
                    [](FolderOpenApplyTest& t) {
                        fs::remove_all(t.prefix / "drive_c/windows");
                        // A file in place of the directory also means that nothing can exist below
                        // it. The error has to name "windows", not "system32" further down.
                        writeText(t.prefix / "drive_c/windows", "");
                    },
                    Code::unexpectedPath, "windows"},
        RefusalCase{"DriveCLink",
                    [](FolderOpenApplyTest& t) {
                        fs::rename(t.prefix / "drive_c", t.dir / "drive_c");
                        fs::create_directory_symlink(t.dir / "drive_c", t.prefix / "drive_c");
                    },
                    Code::unexpectedPath, "drive_c"},
        RefusalCase{"SystemRegistryLink",
                    [](FolderOpenApplyTest& t) {
                        fs::rename(t.prefix / "system.reg", t.dir / "system.reg");
                        fs::create_symlink(t.dir / "system.reg", t.prefix / "system.reg");
                    },
                    Code::unexpectedFileType, "system.reg"},
        RefusalCase{"UserRegistryDirectory",
                    [](FolderOpenApplyTest& t) {
                        // The module only reads "user.reg", yet the file goes through the same
                        // check of its kind as the files it writes.
                        fs::remove(t.prefix / "user.reg");
                        fs::create_directory(t.prefix / "user.reg");
                    },
                    Code::unexpectedFileType, "user.reg"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderOpenApplyTest, RegistryThatIsNotWinesFormatIsNotEdited) {
    // The first text has another format's opening line; the second opens correctly but contains
    // bytes that are not valid UTF-8. The first pass must leave the prefix untouched, or the
    // second would not start from the expected state.
    for (const std::string& text : {std::string("REGEDIT4\n\n") + contextMenuSection,
                                    std::string("WINE REGISTRY Version 2\n\xff\xfe\n")}) {
        writeText(prefix / "system.reg", text);
        auto before = snapshot();
        Error error = errorOf([&] { run(true); });
        EXPECT_TRUE(FolderOpenError::is(error, FolderOpenError::Code::unrecognizedRegistry));
        EXPECT_EQ(error.description(), "无法识别 Wine 注册表，未修改目录打开配置。");
        EXPECT_EQ(snapshot(), before);
    }
}

TEST_F(FolderOpenApplyTest, BackupDirectoryThatIsAFileStopsBeforeTheRecord) {
    ASSERT_TRUE(run(true));
    ASSERT_TRUE(run(false));
    // The two runs before this leave a completed record and no installed helper. If the run wrote
    // its unfinished record or the helper ahead of the backup, the snapshot would differ.
    fs::remove_all(prefix / backupDirectoryName);
    writeText(prefix / backupDirectoryName, "");
    auto before = snapshot();
    Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(FolderOpenError::is(error, FolderOpenError::Code::unexpectedPath));
    EXPECT_EQ(error.description(), "目录打开配置路径异常，未修改：.qelvanstudio-folder-open-backups");
    // The previous, completed record stays, so the next start repeats the run.
    EXPECT_EQ(snapshot(), before);
}

// The prefix without the backups, whose directory names are fresh UUIDs on every run.
std::map<std::string, std::string> withoutBackups(std::map<std::string, std::string> items) {
    // Matching on the start of the path removes the directory and everything in it. The state file
    // begins the same way but goes on with ".json", so it stays in the comparison.
    std::erase_if(items, [](const auto& item) { return item.first.starts_with(backupDirectoryName); });
    return items;
}

// Switching on from a pristine prefix, and off again, cut at each change the run makes, by a
// failed write or by the process ending there: the next run with the same switch must end
// exactly as an uncut run, and switching off must then end as it does after an uncut run.
TEST_F(FolderOpenApplyTest, EveryCutRunIsCompletedByTheNextOne) {
    using Fault = testing::FaultyFileSystem::Fault;
    auto reset = [this](bool installed) {
        // Removing the prefix takes the record, the helper and the backups along, so no cut run
        // can influence the next one. The argument says whether the module should already be
        // switched on afterwards.
        fs::remove_all(prefix);
        SetUp();
        if (installed) {
            ASSERT_TRUE(run(true));
        }
    };
    auto applyWith = [this](FileSystem& files, bool enabled) {
        return apply(files, prefix, resource, enabled, [] {}, [](const std::string&) {});
    };
    // Where switching on and then off leads, uncut.
    reset(true);
    // One result serves both halves of the test, because each cut run below is followed by a final
    // switching off.
    applyWith(testing::hostFiles(), false);
    const auto switchedOff = withoutBackups(snapshot());

    for (bool enabled : {true, false}) {
        // Switching on starts from a fresh prefix, switching off from a configured one.
        reset(!enabled);
        // Without a position this file system lets everything through and only counts. If the
        // uncut run makes five changes, the loop below cuts at 1, 2, 3, 4 and 5.
        testing::FaultyFileSystem counting;
        applyWith(counting, enabled);
        const int changes = counting.changeCount();
        // Guards against a loop that would pass because it had little or nothing to cut.
        ASSERT_GE(changes, 3);
        const auto reference = withoutBackups(snapshot());

        for (Fault fault : {Fault::error, Fault::exit}) {
            for (int at = 1; at <= changes; ++at) {
                SCOPED_TRACE(std::string(enabled ? "switching on" : "switching off") + ", change " + std::to_string(at) +
                             (fault == Fault::exit ? " (process ended)" : " (write failed)"));
                reset(!enabled);
                if (fault == Fault::error) {
                    testing::FaultyFileSystem faulty(at);
                    EXPECT_THROW(applyWith(faulty, enabled), Error);
                } else {
                    // An exception would unwind the stack and run clean-up code, which a process
                    // that ends does not do. The child works on the same files on disk, so the
                    // parent finds exactly what was written up to the cut.
                    pid_t child = ::fork();
                    ASSERT_GE(child, 0);
                    // The child must not return from this block, or it would go on as a second
                    // test process and delete the shared temporary directory. Should apply come
                    // back, _exit ends the child at once with status 1, without running
                    // destructors.
                    if (child == 0) {
                        testing::FaultyFileSystem dies(at, {}, Fault::exit);
                        applyWith(dies, enabled);
                        ::_exit(1);
                    }
                    int status = 0;
                    ASSERT_EQ(::waitpid(child, &status, 0), child);
                    // Status 0 comes from the injected end of the process, status 1 from a run
                    // that finished without reaching it.
                    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the fault was not reached";
                }
                // The return value is ignored on purpose of the comparison: what counts is the
                // state of the files, not how much was left to do.
                applyWith(testing::hostFiles(), enabled);
                EXPECT_EQ(withoutBackups(snapshot()), reference);
                // After a cut switching on, this undoes it. After a cut switching off it is a
                // second one in a row and must leave the restored prefix as it is.
                applyWith(testing::hostFiles(), false);
                EXPECT_EQ(withoutBackups(snapshot()), switchedOff);
            }
        }
    }
}

}  // namespace
}  // namespace qelvan::FolderOpenCompatibility
