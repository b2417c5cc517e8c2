// The folder-open module on prefixes made by the real engine: Wine 8's own "system.reg" with
// its folder DDE handler, and folder requests made inside the prefix after configuring.
#include "compat/folder_open_compatibility.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "compat/folder_open_error.h"
#include "compat/wine_registry_text.h"
#include "base/records.h"
#include "support/error_matching.h"
#include "support/folder_open_fixture.h"
#include "support/test_support.h"

namespace qelvan::FolderOpenCompatibility {
namespace {

namespace fs = std::filesystem;
using namespace qelvan::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The tests compare these notes in full, so a change to the module's wording has to be repeated
// here.
const std::string configuredNote =
    "native folder opening configured via winebrowser (directory verbs + explorer + empty-file working directory)";
const std::string restoredNote = "native folder opening restored to previous configuration";

using testing::errorOf;

// Each test works on its own copy of the template prefix. The members are public because the
// arrange functions of RefusalCase are plain lambdas that reach into the fixture.
class FolderOpenCompatibilityWineTest : public ::testing::Test {
public:
    void SetUp() override {
        copyPrefix(templatePrefix(), prefix);
        // Read before any run, as the baseline for the DDE comparisons and the text that some
        // tests edit.
        originalSystem = readText(prefix / "system.reg");
    }
    // Runs before the members are destroyed, so the server stops while dir still exists.
    void TearDown() override { stopWineServer(prefix); }

    bool run(bool enabled) {
        // Wine's server holds the registry in memory and writes it back to the files; the first
        // callback stops it so that such a write cannot land on top of the module's edit. Notes
        // pile up across runs until a test clears them.
        return apply(testing::hostFiles(), prefix, resource, enabled,
                     [this] {
                         ++prepared;
                         stopWineServer(prefix);
                     },
                     [this](const std::string& line) { notes.push_back(line); });
    }

    State state() const {
        return State::fromJson(nlohmann::json::parse(readText(prefix / stateFileName)), "state");
    }
    std::string system() const { return readText(prefix / "system.reg"); }
    // "@" is the section's default value, where a verb keeps its command; the tests expect nullopt
    // for a verb left unset.
    std::optional<std::string> systemValue(const std::string& section) const {
        return WineRegistryText::entry(system(), {"system.reg", section, "@"});
    }
    fs::path installed() const { return prefix / installedHelperPath; }

    // The items this module may touch, with their contents.
    std::map<std::string, std::string> touchable() const {
        // A missing item gets no key, so creating or removing one changes the map. A directory is
        // noted by its presence only, not by what it holds.
        std::map<std::string, std::string> items;
        for (fs::path item : {prefix / "system.reg", prefix / "user.reg", prefix / stateFileName, installed(),
                              prefix / backupDirectoryName}) {
            std::string key = item.filename().string();
            // The link check has to come first because is_regular_file and exists follow links: a
            // link to a file would pass for the file itself, and a dangling one for nothing at
            // all.
            if (fs::is_symlink(item))
                items[key] = "link to " + fs::read_symlink(item).string();
            else if (fs::is_regular_file(item))
                items[key] = readText(item);
            else if (fs::exists(item))
                items[key] = "directory";
        }
        return items;
    }

    TempDir dir;
    // Members are initialised in declaration order, so dir must stay above prefix.
    fs::path prefix = dir / "WinePrefix";
    fs::path resource = windowsProgram("qelvanstudio-folder-open");
    std::string originalSystem;
    int prepared = 0;
    std::vector<std::string> notes;
};

TEST_F(FolderOpenCompatibilityWineTest, WineDDEBlocksAreSavedRestoredAndReused) {
    auto [_, wineBlocks] = splitDDE(originalSystem);
    // Ends the test if the count differs, since the indexing below needs two blocks.
    ASSERT_THAT(wineBlocks, SizeIs(2));
    ASSERT_THAT(wineBlocks[0], HasSubstr("@=\"[ViewFolder(%l, %I, %S)]\""));
    ASSERT_THAT(wineBlocks[1], HasSubstr("@=\"Folders\""));

    // On: the handler is set aside and kept, every verb points at the helper.
    ASSERT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre(configuredNote));
    EXPECT_THAT(splitDDE(system()).second, IsEmpty());
    // The record must hold the removed blocks verbatim and in file order.
    EXPECT_EQ(state().originalDDE, wineBlocks);
    EXPECT_EQ(state().commands, targets());
    for (const std::string& section : targets()) EXPECT_EQ(systemValue(section), expectedLine(section)) << section;
    EXPECT_EQ(readText(installed()), readText(resource));

    // Off: the verbs are gone and the blocks are back, at the end of the file.
    notes.clear();
    ASSERT_TRUE(run(false));
    EXPECT_THAT(notes, ElementsAre(restoredNote));
    std::string restored = system();
    EXPECT_THAT(splitDDE(restored).second, ElementsAre(wineBlocks[0], wineBlocks[1]));
    // One newline joins the blocks and nothing may follow the second, so the check covers their
    // order and spacing as well as their text.
    EXPECT_TRUE(restored.ends_with(wineBlocks[0] + "\n" + wineBlocks[1]));
    for (const std::string& section : targets()) EXPECT_EQ(systemValue(section), std::nullopt) << section;
    EXPECT_FALSE(fs::exists(installed()));

    // On again: the saved blocks are reused and the restored ones set aside once more.
    ASSERT_TRUE(run(true));
    EXPECT_EQ(state().originalDDE, wineBlocks);
    EXPECT_THAT(splitDDE(system()).second, IsEmpty());
    ASSERT_TRUE(run(false));
    EXPECT_THAT(splitDDE(system()).second, ElementsAre(wineBlocks[0], wineBlocks[1]));
    // Four runs (on, off, on, off), each asking once for the server to be stopped.
    EXPECT_EQ(prepared, 4);

    // Wine still reads the edited file: the restored handler is visible to Windows programs.
    fs::path output = dir / "reg-query.txt";
    // The last run stopped the server, so reg.exe starts a new one that has to load the edited
    // system.reg from disk. The /ve switch asks for the default value, which is "Folders" in the
    // second block.
    EXPECT_EQ(runWine(prefix, {"reg.exe", "query", R"(HKLM\Software\Classes\folder\shell\open\ddeexec\application)",
                               "/ve"},
                      {}, output),
              0);
    EXPECT_THAT(readText(output), HasSubstr("Folders"));
}

TEST_F(FolderOpenCompatibilityWineTest, FolderOpenedInsideThePrefixReachesTheHostOpener) {
    ASSERT_TRUE(run(true));
    RecordingOpener opener(dir / "opener");
    Environment environment = {{"PATH", opener.searchPath(prefix)}};
    // start.exe asks the shell to open the folder, which runs the folder verb's command.
    EXPECT_EQ(runWine(prefix, {"start.exe", "/wait", R"(C:\users\Public)"}, environment), 0);
    EXPECT_EQ(opener.waitForCalls(1),
              std::vector<std::string>{"file://" + prefix.string() + "/dosdevices/c:/users/Public"});
}

TEST_F(FolderOpenCompatibilityWineTest, UserAssociationStaysInCharge) {
    const std::string userCommand = R"(@="C:\\windows\\notepad.exe %1")";
    // Gives only the first target a per-user command, which Wine prefers to the system-wide one;
    // the other verbs stay free for the module.
    writeText(prefix / "user.reg",
              WineRegistryText::replacing(readText(prefix / "user.reg"),
                                          {"user.reg", targets().front(), "@"}, userCommand));
    const std::string userBefore = readText(prefix / "user.reg");
    ASSERT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved custom user association", configuredNote));
    EXPECT_EQ(readText(prefix / "user.reg"), userBefore);
    EXPECT_EQ(systemValue(targets().front()), std::nullopt);
    // Wine's DDE handler belongs with the open command, which stays unset here.
    EXPECT_EQ(splitDDE(system()).second, splitDDE(originalSystem).second);
    // The record lists just the verbs that were really set, so the first target is left out.
    EXPECT_EQ(state().commands, std::vector<std::string>(targets().begin() + 1, targets().end()));
}

TEST_F(FolderOpenCompatibilityWineTest, CustomDDEHandlerStaysInCharge) {
    std::string custom = originalSystem;
    const std::string wine = "@=\"[ViewFolder(%l, %I, %S)]\"";
    // Adds escaped quotes around %l and nothing else, which is enough to make the handler count as
    // custom. If Wine's text were not found, find would return npos and replace would throw, so
    // the test cannot pass on an unedited file.
    custom.replace(custom.find(wine), wine.size(), "@=\"[ViewFolder(\\\"%l\\\", %I, %S)]\"");
    writeText(prefix / "system.reg", custom);
    ASSERT_TRUE(run(true));
    EXPECT_THAT(notes, ElementsAre("folder opening: preserved custom DDE handler", configuredNote));
    EXPECT_EQ(systemValue(targets().front()), std::nullopt);
    EXPECT_EQ(splitDDE(system()).second, splitDDE(custom).second);
    // The custom blocks never left system.reg, so there is nothing to keep for a later restore.
    EXPECT_THAT(state().originalDDE, IsEmpty());
}

// One way to spoil a prefix: arrange runs after SetUp on the fresh copy, and code is the refusal
// that switching on must then give.
struct RefusalCase {
    const char* name;
    std::function<void(FolderOpenCompatibilityWineTest&)> arrange;
    FolderOpenError::Code code;
};

// Lets GoogleTest print the case by name in failure messages instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const RefusalCase& c) { return out << c.name; }

// Adds only the parameter interface, because the base fixture already derives from Test and
// TestWithParam would bring in a second one.
class FolderOpenCompatibilityRefusalWineTest : public FolderOpenCompatibilityWineTest,
                                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(FolderOpenCompatibilityRefusalWineTest, LeavesThePrefixUntouched) {
    GetParam().arrange(*this);
    // Taken after arrange, so the spoiled state itself is the baseline that the refused run must
    // preserve.
    auto before = touchable();
    Error error = errorOf([&] { run(true); });
    EXPECT_TRUE(FolderOpenError::is(error, GetParam().code)) << error.debugDescription();
    EXPECT_EQ(touchable(), before);
    EXPECT_THAT(notes, IsEmpty());
}

using Code = FolderOpenError::Code;

INSTANTIATE_TEST_SUITE_P(
    RealPrefix, FolderOpenCompatibilityRefusalWineTest,
    ::testing::Values(
        RefusalCase{"ForeignHelperCopy",
                    [](FolderOpenCompatibilityWineTest& t) { writeText(t.installed(), "MZ another program"); },
                    Code::foreignHelper},
        RefusalCase{"StateFileLink",
                    [](FolderOpenCompatibilityWineTest& t) {
                        // A real run produces a valid record, which is then moved out of the
                        // prefix and linked back. Its content stays good, so only the file type
                        // can cause the refusal. The notes of this run are cleared because the
                        // test expects none.
                        ASSERT_TRUE(t.run(true));
                        fs::rename(t.prefix / stateFileName, t.dir / "state.json");
                        fs::create_symlink(t.dir / "state.json", t.prefix / stateFileName);
                        t.notes.clear();
                    },
                    Code::unexpectedFileType},
        RefusalCase{"HelperCopyLink",
                    [](FolderOpenCompatibilityWineTest& t) { fs::create_symlink(t.resource, t.installed()); },
                    Code::unexpectedFileType},
        RefusalCase{"InvalidStateRecord",
                    [](FolderOpenCompatibilityWineTest& t) {
                        // This is well-formed JSON, so the refusal has to come from the record's
                        // own rules and not from the parser.
                        writeText(t.prefix / stateFileName,
                                  R"({"schema": 1, "enabled": true, "complete": true, "commands": [],
                                      "createdSections": [], "originalDDE": [],
                                      "helperHashes": ["ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789"]})");
                    },
                    Code::unrecognizedState},
        RefusalCase{"SystemRegistryWithoutHeader",
                    [](FolderOpenCompatibilityWineTest& t) {
                        // Drops everything up to and including the first newline, which removes
                        // the format line and keeps the rest of the registry intact.
                        writeText(t.prefix / "system.reg", t.originalSystem.substr(t.originalSystem.find('\n') + 1));
                    },
                    Code::unrecognizedRegistry}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvan::FolderOpenCompatibility
