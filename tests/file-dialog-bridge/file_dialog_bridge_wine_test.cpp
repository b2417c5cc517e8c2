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

#include "host/file_dialog_host.h"
#include "support/file_dialog_bridge_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using std::chrono::milliseconds;

// The Windows path Wine gives a host path outside every drive but the root: on Z:.
std::string onZ(const fs::path& path) {
    std::string windows = "Z:" + path.string();
    for (char& c : windows)
        if (c == '/') c = '\\';
    return windows;
}

class FileDialogBridgeWine : public ::testing::Test {
protected:
    void SetUp() override { installFileDialogAdapters(prefix); }
    void TearDown() override { stopWineServer(prefix); }

    // Runs the probe with the host serving the session; returns its "key=value" lines.
    std::map<std::string, std::string> probe(const std::vector<std::string>& arguments, Environment extra = {}) {
        FileDialogHost host(session.path(), [](const std::string&) {}, hostFiles(), panel,
                            [] { return std::chrono::system_clock::now(); });
        std::vector<std::string> command = {windowsProgram("file_dialog_probe").string()};
        command.insert(command.end(), arguments.begin(), arguments.end());
        const fs::path log = dir / "probe.log";
        fs::remove(log);
        extra["WINEDLLOVERRIDES"] = kFileDialogOverrides;
        extra["QELVANSTUDIO_DOCK_SESSION"] = session.path().string();
        auto child = startWine(prefix, command, extra, log);
        const int status = runPolling(*child, [&] {
            host.tick();
            panel.finishDue();
        });
        host.stop();
        EXPECT_EQ(status, 0) << readText(log);
        return probeOutput(readText(log));
    }

    // What the adapter leaves in the session once its dialog has returned: nothing of its own.
    std::vector<std::string> leftovers() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(session.path())) names.push_back(entry.path().filename());
        return names;
    }

    TempDir dir;
    fs::path prefix = dir / "prefix";
    TempDir session;
    TempDir chosen;  // where the host's "user" picks files
    ScriptedPanel panel;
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

// Through the loader: every export of Wine's module, by ordinal and by name, resolves through the
// adapter to Wine's own code (forwarders to other modules followed), except what the adapter
// answers.
TEST_F(FileDialogBridgeWine, EveryWineExportResolvesThroughTheAdapters) {
    const std::vector<std::vector<std::string>> checks = {
        {"comdlg32.dll", "qelvan_fd_comdlg32.dll", "GetOpenFileNameW", "GetOpenFileNameA", "GetSaveFileNameW",
         "GetSaveFileNameA", "CommDlgExtendedError"},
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
