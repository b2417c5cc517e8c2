// The folder-open helper (qelvanstudio-folder-open.exe) under the real engine. In one prefix
// winebrowser.exe and explorer.exe are recording stand-ins, which shows the exact command line
// each receives; in another the real winebrowser hands the folder to a recording xdg-open.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/folder_open_fixture.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

const std::string helper = installedHelperWindowsPath;
const std::string winebrowser = R"("C:\windows\system32\winebrowser.exe" )";
const std::string explorer = R"("C:\windows\explorer.exe" )";

// The same helper built to wait one second for winebrowser.exe instead of ten.
const std::string shortWaitHelper = R"(C:\windows\system32\qelvanstudio-folder-open-short-wait.exe)";

// The command line the registry associations produce: the quoted program and the argument text.
std::string helperCommandLine(const std::string& arguments, const std::string& program = helper) {
    std::string line = "\"" + program + "\"";
    if (!arguments.empty()) line += " " + arguments;
    return line;
}

struct HelperCase {
    const char* name;
    std::string arguments;        // text after the program name
    std::string directory;        // current directory of the helper, when it matters
    std::string expectedRecord;   // the command line the started program saw
};

std::ostream& operator<<(std::ostream& out, const HelperCase& c) { return out << c.name; }

// A prefix whose winebrowser.exe and explorer.exe only record how they were started.
class FolderOpenHelperWineTest : public ::testing::TestWithParam<HelperCase> {
protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempDir>();
        copyPrefix(templatePrefix(), prefix());
        installFolderOpenHelper(prefix());
        fs::copy_file(windowsProgram("qelvanstudio-folder-open-short-wait"),
                      prefix() / "drive_c/windows/system32/qelvanstudio-folder-open-short-wait.exe");
        replaceWithRecorder(prefix(), "drive_c/windows/system32/winebrowser.exe");
        replaceWithRecorder(prefix(), "drive_c/windows/explorer.exe");
    }
    static void TearDownTestSuite() {
        stopWineServer(prefix());
        root_.reset();
    }
    static fs::path prefix() { return root_->path() / "prefix"; }

    void SetUp() override { useNewRecord(); }

    // A record file no program has written yet.
    void useNewRecord() { record_ = root_->path() / ("record-" + std::to_string(counter_++) + ".txt"); }

    // Runs the helper with `arguments`; winebrowser.exe, loaded from its recording file instead
    // of Wine's built-in copy, writes into this test's record file.
    int runHelper(const std::string& arguments, const std::string& directory = {},
                  Environment extra = {}, bool withRecord = true, const std::string& program = helper) {
        extra["WINEDLLOVERRIDES"] = "winebrowser.exe=n";
        if (withRecord) extra["QELVAN_RECORD_FILE"] = windowsPathOf(record_);
        return runCommandLine(prefix(), program, helperCommandLine(arguments, program), extra, directory);
    }

    static inline std::unique_ptr<TempDir> root_;
    static inline int counter_ = 0;
    fs::path record_;
};

class FolderOpenHelperToWinebrowser : public FolderOpenHelperWineTest {};

TEST_P(FolderOpenHelperToWinebrowser, WaitsForWinebrowserWithTheQuotedAbsoluteFolder) {
    const HelperCase& c = GetParam();
    EXPECT_EQ(runHelper(c.arguments, c.directory), 0);
    // winebrowser.exe was waited for, so its record is complete.
    EXPECT_EQ(readLines(record_), std::vector<std::string>{winebrowser + c.expectedRecord});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderOpenHelperToWinebrowser,
    ::testing::Values(
        HelperCase{"VerbArgumentLosesBackslashDot", R"(C:\users\Public\.)", {}, R"("C:\users\Public")"},
        HelperCase{"ExplorerSwitchIsDropped", R"(/e,C:\users)", {}, R"("C:\users")"},
        HelperCase{"SeveralSwitchesWithBlanksAreDropped", "/n, /E,  /N,\tC:\\users", {}, R"("C:\users")"},
        HelperCase{"DriveRootGetsDot", R"(C:\)", {}, R"("C:\.")"},
        HelperCase{"DriveRootWithDotKeepsDot", R"(C:\.)", {}, R"("C:\.")"},
        HelperCase{"QuotedPathWithTrailingBlanks", "\"C:\\users\\Public\"  \t", {}, R"("C:\users\Public")"},
        HelperCase{"UnquotedPathWithSpace", R"(C:\Program Files)", {}, R"("C:\Program Files")"},
        HelperCase{"RelativePathUsesCurrentDirectory", "Public", R"(C:\users)", R"("C:\users\Public")"},
        HelperCase{"EmptyArgumentOpensCurrentDirectory", "", R"(C:\users\Public)", R"("C:\users\Public")"},
        HelperCase{"OnlySwitchesOpenCurrentDirectory", "/e, ", R"(C:\users)", R"("C:\users")"}),
    [](const auto& info) { return std::string(info.param.name); });

class FolderOpenHelperToExplorer : public FolderOpenHelperWineTest {};

TEST_P(FolderOpenHelperToExplorer, StartsExplorerWithTheTextAsReceivedAndDoesNotWait) {
    const HelperCase& c = GetParam();
    EXPECT_EQ(runHelper(c.arguments), 0);
    // explorer.exe is not waited for; its record comes when it has run. Both stand-ins write to
    // the same file, so one line also shows that winebrowser.exe was not started.
    EXPECT_EQ(waitForLines(record_, 1), std::vector<std::string>{explorer + c.expectedRecord});
}

INSTANTIATE_TEST_SUITE_P(
    NotFolders, FolderOpenHelperToExplorer,
    ::testing::Values(
        HelperCase{"ShellNamespacePath", "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}", {},
                   "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}"},
        HelperCase{"SelectSwitch", R"(/select,C:\windows\win.ini)", {}, R"(/select,C:\windows\win.ini)"},
        HelperCase{"OtherSwitchAfterFolderSwitches", R"(/n, /e,  /root,C:\users)", {},
                   R"(/n, /e,  /root,C:\users)"},
        HelperCase{"NamespacePathAfterSwitch", "/e,\t::{450D8FBA-AD25-11D0-98A8-0800361B1103}", {},
                   "/e,\t::{450D8FBA-AD25-11D0-98A8-0800361B1103}"}),
    [](const auto& info) { return std::string(info.param.name); });

class FolderOpenHelperRefuses : public FolderOpenHelperWineTest {};

TEST_P(FolderOpenHelperRefuses, ExitsWithThreeAndStartsNothing) {
    const HelperCase& c = GetParam();
    EXPECT_EQ(runHelper(c.arguments), 3);
    EXPECT_TRUE(readLines(record_).empty());
}

INSTANTIATE_TEST_SUITE_P(
    BadPaths, FolderOpenHelperRefuses,
    ::testing::Values(HelperCase{"MissingDirectory", R"(C:\no\such\folder)", {}, {}},
                      HelperCase{"File", R"(C:\windows\win.ini)", {}, {}},
                      HelperCase{"FileWithBackslashDot", R"(C:\windows\win.ini\.)", {}, {}},
                      HelperCase{"LoneDoubleQuote", "\"", {}, {}},
                      HelperCase{"EmptyQuotes", "\"\"", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FolderOpenHelperWineTest, ExitCodeOfWinebrowserIsPassedOn) {
    // Without its record file the stand-in fails with 2.
    EXPECT_EQ(runHelper(R"(C:\users)", {}, {}, false), 2);
}

TEST_F(FolderOpenHelperWineTest, WinebrowserStillRunningAtTheLimitGives258AndKeepsRunning) {
    // winebrowser.exe takes two seconds: the helper that waits ten gets its exit code, the one
    // that waits one second gives up with 258 and leaves it running.
    struct Case {
        const char* name;
        std::string program;
        int expected;
    };
    const std::vector<Case> cases = {
        {"waits ten seconds", helper, 0},
        {"waits one second", shortWaitHelper, 258},
    };
    for (const auto& c : cases) {
        useNewRecord();
        EXPECT_EQ(runHelper(R"(C:\users)", {}, {{"QELVAN_RECORD_DELAY_MS", "2000"}}, true, c.program), c.expected)
            << c.name;
        // Either way it records once its delay is over.
        EXPECT_EQ(waitForLines(record_, 1, std::chrono::seconds(30)),
                  std::vector<std::string>{winebrowser + R"("C:\users")"})
            << c.name;
    }
}

struct HostCase {
    const char* name;
    std::string arguments;
    std::string directory;
    std::string expectedTail;  // the opener's URL after "file://" + the prefix
};

std::ostream& operator<<(std::ostream& out, const HostCase& c) { return out << c.name; }

// Wine's own winebrowser.exe hands the folder to the host's opener.
class FolderOpenHelperHostWineTest : public ::testing::TestWithParam<HostCase> {
protected:
    static void SetUpTestSuite() {
        root_ = std::make_unique<TempDir>();
        copyPrefix(templatePrefix(), prefix());
        installFolderOpenHelper(prefix());
    }
    static void TearDownTestSuite() {
        stopWineServer(prefix());
        root_.reset();
    }
    static fs::path prefix() { return root_->path() / "prefix"; }

    static inline std::unique_ptr<TempDir> root_;
    static inline int counter_ = 0;
};

TEST_P(FolderOpenHelperHostWineTest, HostOpenerReceivesTheFolder) {
    const HostCase& c = GetParam();
    RecordingOpener opener(root_->path() / ("opener-" + std::to_string(counter_++)));
    EXPECT_EQ(runCommandLine(prefix(), helper, helperCommandLine(c.arguments),
                             {{"PATH", opener.searchPath(prefix())}}, c.directory),
              0);
    EXPECT_EQ(opener.waitForCalls(1), std::vector<std::string>{"file://" + prefix().string() + c.expectedTail});
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FolderOpenHelperHostWineTest,
    ::testing::Values(
        HostCase{"VerbArgument", R"(C:\users\Public\.)", {}, "/dosdevices/c:/users/Public"},
        HostCase{"DriveRootWithoutDot", R"(C:\)", {}, "/dosdevices/c:/"},
        HostCase{"DriveRootWithDot", R"(C:\.)", {}, "/dosdevices/c:/"},
        HostCase{"ExplorerSwitches", R"(/e, /n, C:\users)", {}, "/dosdevices/c:/users"},
        HostCase{"QuotedPathWithTrailingSpaces", R"("C:\users\Public"   )", {}, "/dosdevices/c:/users/Public"},
        HostCase{"EmptyArgument", "", R"(C:\users)", "/dosdevices/c:/users"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvan::testing
