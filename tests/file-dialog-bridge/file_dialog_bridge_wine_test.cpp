// Our file-dialog adapters (build/FileDialogBridge, as scripts/make-bundle ships it) on the
// real engine: installed by FileDialogCompatibility into a copy of a real prefix, a Windows
// program opens dialogs through them while the launcher's own FileDialogHost, with a panel
// that answers from a script, serves the session directory. The program must get the host's
// choice as Windows paths by the Windows API's rules.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "file-dialog-bridge/adapter_session.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using std::chrono::milliseconds;

class FileDialogBridgeWine : public AdapterSession {
protected:
    std::map<std::string, std::string> probe(const std::vector<std::string>& arguments, Environment extra = {}) {
        return AdapterSession::probe("file_dialog_probe", arguments, std::move(extra));
    }
};

TEST_F(FileDialogBridgeWine, OpenSaveAndFolderDialogsGetTheHostsChoiceAsWindowsPaths) {
    const fs::path a = chosen / "a.txt", b = chosen / "b.log", report = chosen / "report";
    const std::string folder = onZ(chosen.path());
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        FileDialogPanelResult result;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"one file, the third filter asked for and the second chosen",
         {"open-w", "3", hexOf("C:\\windows")},
         {true, {a.string()}, 1},
         {{"result", "1"}, {"error", "0"}, {"index", "2"}, {"file", onZ(a)}, {"title", "a.txt"},
          {"offset", std::to_string(folder.size() + 1)}, {"extension", std::to_string(onZ(a).size() - 3)},
          {"cwd", folder}}},
        {"several files: the directory, then the names",
         {"open-multi-w"},
         {true, {a.string(), b.string()}, 0},
         {{"result", "1"}, {"index", "1"}, {"file", folder + "|a.txt|b.log"},
          {"offset", std::to_string(folder.size() + 1)}, {"extension", "0"}}},
        {"a buffer too small for the path",
         {"open-small-w", "10"},
         {true, {a.string()}, 0},
         {{"result", "0"}, {"error", "12291"}, {"first_word", std::to_string(onZ(a).size() + 1)}}},
        {"a save panel's name without extension gets the chosen filter's",
         {"save-w", hexOf("C:\\users\\draft"), hexOf("txt")},
         {true, {report.string()}, 1},
         {{"result", "1"}, {"index", "2"}, {"file", onZ(report) + ".log"}, {"title", "report.log"},
          {"extension_different", "1"}}},
        {"the ANSI open dialog",
         {"open-a", "1"},
         {true, {a.string()}, 0},
         {{"result", "1"}, {"index", "1"}, {"file", onZ(a)}, {"file_bytes", std::to_string(onZ(a).size())},
          {"offset", std::to_string(folder.size() + 1)}}},
        {"a cancelled panel",
         {"open-w", "2", hexOf("")},
         {false, {}, 0},
         {{"result", "0"}, {"error", "0"}}},
        {"a folder, started where the browse callback selects",
         {"folder-w", hexOf("选择文件夹"), hexOf("C:\\windows")},
         {true, {chosen.path().string()}, std::nullopt},
         {{"result", "1"}, {"path", folder}, {"display", chosen.path().filename().string()}}},
        {"a folder through the ANSI function",
         {"folder-a", hexOf("Choose")},
         {true, {chosen.path().string()}, std::nullopt},
         {{"result", "1"}, {"path", folder}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.answers.push_back({c.result, milliseconds(0)});
        const auto shownBefore = panel.shown.size();
        const auto output = probe(c.arguments);
        for (const auto& [key, value] : c.expected) EXPECT_EQ(output.count(key) ? output.at(key) : "<absent>", value) << key;
        EXPECT_EQ(panel.shown.size(), shownBefore + 1) << "the host showed one panel";
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the adapter cleared its files";
    }

    // What the host was asked: the requests as the parser read them.
    ASSERT_EQ(panel.shown.size(), cases.size());
    const FileDialogRequest& open = panel.shown[0];
    EXPECT_EQ(open.operation, FileDialogRequest::Operation::open);
    EXPECT_EQ(open.filterIndex, 3u);
    EXPECT_TRUE(fs::equivalent(open.directory, prefix / "drive_c/windows")) << open.directory;
    ASSERT_EQ(open.filters.size(), 3u);
    EXPECT_EQ(open.filters[0], (FileDialogRequest::Filter{"文本文件", {"txt"}}));
    EXPECT_EQ(open.filters[1], (FileDialogRequest::Filter{"Logs", {"log", "out"}}));
    EXPECT_EQ(open.filters[2], (FileDialogRequest::Filter{"All files", {}}));
    EXPECT_EQ(panel.shown[1].flags & FileDialogRequest::Flag::multipleSelection,
              FileDialogRequest::Flag::multipleSelection);
    const FileDialogRequest& save = panel.shown[3];
    EXPECT_EQ(save.operation, FileDialogRequest::Operation::save);
    EXPECT_EQ(save.name, "draft");
    EXPECT_EQ(save.defaultExtension, "txt");
    EXPECT_TRUE(fs::equivalent(save.directory, prefix / "drive_c/users")) << save.directory;
    const FileDialogRequest& folderRequest = panel.shown[6];
    EXPECT_EQ(folderRequest.operation, FileDialogRequest::Operation::folder);
    EXPECT_EQ(folderRequest.title, "选择文件夹");
    EXPECT_TRUE(fs::equivalent(folderRequest.directory, prefix / "drive_c/windows")) << folderRequest.directory;
}

// A panel left open longer than the host's 10-second lease limit: the adapter keeps renewing
// the lease, so the host never cancels it.
TEST_F(FileDialogBridgeWine, TheLeaseIsRenewedWhileThePanelStaysOpen) {
    const fs::path a = chosen / "a.txt";
    panel.answers.push_back({{true, {a.string()}, 0}, milliseconds(13000)});
    const auto output = probe({"open-w", "1", hexOf("")});
    EXPECT_EQ(panel.cancelled, 0);
    EXPECT_EQ(output.count("file") ? output.at("file") : "", onZ(a));
}

// The program runs a modal loop of its own from a timer while the panel is open (a message box,
// menu tracking): the adapter's wait does not come back for 12 seconds, longer than the host's
// 10-second lease limit, and the panel must stay.
TEST_F(FileDialogBridgeWine, TheLeaseIsRenewedWhileTheProgramRunsALoopOfItsOwn) {
    const fs::path a = chosen / "a.txt";
    panel.answers.push_back({{true, {a.string()}, 0}, milliseconds(13000)});
    const auto output = probe({"open-nested", "12"});
    EXPECT_EQ(panel.cancelled, 0);
    EXPECT_GE(std::stoul(valueOf(output, "nested_ms") == "<absent>" ? "0" : valueOf(output, "nested_ms")), 12000u);
    EXPECT_EQ(valueOf(output, "file"), onZ(a));
}

// What a host may answer that once took the adapters past their caller's buffers or gave the
// caller what it cannot use.
TEST_F(FileDialogBridgeWine, AnswersStayWithinWhatTheCallerGave) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        FileDialogPanelResult result;
        std::map<std::string, std::string> expected;
        Environment environment = {};
    };
    const fs::path a = chosen / "a.txt";
    const std::vector<Case> cases = {
        {"several files at a drive's root: the first name follows the root's terminator",
         {"open-multi-w"},
         {true, {"/a.txt", "/b.log"}, 0},
         {{"result", "1"}, {"file", "Z:\\|a.txt|b.log"}, {"offset", "4"}}},
        {"a filter index past the caller's three filters",
         {"open-w", "1", hexOf("")},
         {true, {a.string()}, 8},
         {{"result", "1"}, {"index", "3"}}},
        {"a title buffer of one byte in the ANSI dialog",
         {"open-title-a", "1"},
         {true, {a.string()}, 0},
         {{"result", "1"}, {"title", ""}, {"guard", "intact"}}},
        {"a title buffer shorter than the name",
         {"open-title-a", "4"},
         {true, {(chosen / "abcdefgh.txt").string()}, 0},
         {{"result", "1"}, {"title", "abc"}, {"guard", "intact"}}},
        {"a name the ANSI code page cannot spell is an invalid name, not a path with '?'",
         {"open-a", "1"},
         {true, {(chosen / "한국.txt").string()}, 0},
         {{"result", "0"}, {"error", "12290"}},
         {{"LANG", "C.UTF-8"}, {"LC_ALL", "C.UTF-8"}}},
        {"a browse callback that subclasses the dialog window and keeps the old procedure in GWLP_USERDATA",
         {"folder-subclass", hexOf("C:\\windows")},
         {true, {chosen.path().string()}, std::nullopt},
         {{"result", "1"}, {"path", onZ(chosen.path())}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.answers.push_back({c.result, milliseconds(0)});
        const auto shownBefore = panel.shown.size();
        const auto output = probe(c.arguments, c.environment);
        for (const auto& [key, value] : c.expected) EXPECT_EQ(valueOf(output, key), value) << key;
        EXPECT_EQ(panel.shown.size(), shownBefore + 1);
        EXPECT_EQ(leftovers(), std::vector<std::string>{});
    }
    ASSERT_EQ(panel.shown.size(), cases.size());
    EXPECT_TRUE(fs::equivalent(panel.shown.back().directory, prefix / "drive_c/windows"))
        << "the subclassed callback's selection is where the panel starts: " << panel.shown.back().directory;
}

// What the classic dialogs ask of the panel beyond the request: its options file and, without a
// folder of the program's, the program's own current directory.
TEST_F(FileDialogBridgeWine, TheOptionsAndTheStartFolderFollowTheProgram) {
    panel.answers.push_back({{false, {}, std::nullopt}, milliseconds(0)});
    panel.answers.push_back({{false, {}, std::nullopt}, milliseconds(0)});
    const auto output = probe({"open-w", "1", hexOf("")});
    probe({"save-w", hexOf("draft"), hexOf("txt")});
    ASSERT_EQ(panel.shown.size(), 2u);
    const FileDialogRequest& open = panel.shown[0];
    EXPECT_TRUE(open.options.fileMustExist) << "OFN_FILEMUSTEXIST";
    EXPECT_FALSE(open.options.createPrompt);
    EXPECT_EQ(open.options.ownerWindow, 0u) << "no owner, and no X window without a display";
    const FileDialogRequest& save = panel.shown[1];
    EXPECT_TRUE(save.options.overwritePrompt) << "OFN_OVERWRITEPROMPT";
    EXPECT_FALSE(save.options.fileMustExist);
    // Neither lpstrFile nor lpstrInitialDir names a folder: the panel starts in the program's
    // current directory, whatever the launcher's is.
    ASSERT_FALSE(open.directory.empty());
    EXPECT_EQ(onZ(open.directory), valueOf(output, "start_cwd"));
}

// Through the loader: every export of Wine's module, by ordinal and by name, resolves through the
// adapter to Wine's own code (forwarders to other modules followed), except what the adapter
// answers.
TEST_F(FileDialogBridgeWine, EveryWineExportResolvesThroughTheAdapters) {
    const std::vector<std::vector<std::string>> checks = {
        {"comdlg32.dll", "qelvan_fd_comdlg32.dll", "GetOpenFileNameW", "GetOpenFileNameA", "GetSaveFileNameW",
         "GetSaveFileNameA", "CommDlgExtendedError", "DllGetClassObject"},
        {"shell32.dll", "qelvan_fd_shell32.dll", "SHBrowseForFolderW", "SHBrowseForFolderA", "SHBrowseForFolder"},
    };
    for (const auto& check : checks) {
        std::vector<std::string> command = {windowsProgram("dialog_module_exports").string()};
        command.insert(command.end(), check.begin(), check.end());
        const fs::path log = dir / "exports.log";
        fs::remove(log);
        EXPECT_EQ(runWine(prefix, command, {{"WINEDLLOVERRIDES", kFileDialogOverrides}}, log), 0) << readText(log);
        EXPECT_NE(readText(log).find(" 0 problems"), std::string::npos) << readText(log);
    }
}

// Chinese names reach the program when Wine's Unix code page spells them: the tests' Wine gets
// the compiled zh_CN.UTF-8 as the launcher's does.
TEST_F(FileDialogBridgeWine, ChineseNamesComeBackInWidePaths) {
    const fs::path report = chosen / "报告" / "季度报告.txt";
    panel.answers.push_back({{true, {report.string()}, 0}, milliseconds(0)});
    const auto output = probe({"open-w", "1", hexOf("")});
    EXPECT_EQ(output.count("file") ? output.at("file") : "", onZ(report));
    EXPECT_EQ(output.count("title") ? output.at("title") : "", "季度报告.txt");
}

// Where no zh_CN.UTF-8 loads, Wine's Unix code page is ASCII and a name the user picks in the
// panel could not reach the program: the adapters leave the dialog to Wine before the panel
// is ever shown, so the user never chooses twice.
TEST_F(FileDialogBridgeWine, AnUnixSideThatIsNotUTF8NeverAsksTheHost) {
    panel.answers.push_back({{true, {(chosen / "报告.txt").string()}, 0}, milliseconds(0)});
    const std::vector<std::vector<std::string>> calls = {
        {"open-w", "1", hexOf("")}, {"save-w", hexOf("报告.txt"), hexOf("txt")}, {"folder-w", hexOf("选择")}};
    for (const auto& call : calls) {
        probe(call, {{"LOCPATH", (dir / "no locales here").string()}});
        EXPECT_TRUE(panel.shown.empty()) << call[0];
        EXPECT_TRUE(leftovers().empty()) << call[0];
    }
}

}  // namespace
}  // namespace qelvan
