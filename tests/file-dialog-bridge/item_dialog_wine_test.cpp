// The COM file dialogs (IFileOpenDialog, IFileSaveDialog, the folder picker) through our
// comdlg32 adapter on the real engine: a Windows program of ours (tests/windows/
// item_dialog_probe.c) makes them with CoCreateInstance and shows them, while the launcher's
// FileDialogHost, or a host written from the exchange's contract alone, serves the session.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "file-dialog-bridge/adapter_session.h"
#include "support/xvfb_display.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using std::chrono::milliseconds;
using Operation = FileDialogRequest::Operation;
using Flag = FileDialogRequest::Flag;

// HRESULT_FROM_WIN32(ERROR_CANCELLED), as Show answers a cancelled dialog.
const std::string cancelledResult = "800704c7";

// Wine's own dialog object makes a window when it is created, so these programs need a
// display, as every program does that opens a dialog; nothing is drawn on it but a probe's
// owner window.
class ItemDialogWine : public AdapterSession {
protected:
    std::map<std::string, std::string> probe(const std::vector<std::string>& arguments) {
        return AdapterSession::probe("item_dialog_probe", arguments, onDisplay());
    }

    Environment onDisplay() const { return {{"DISPLAY", display.name()}}; }

    XvfbDisplay display;
};

TEST_F(ItemDialogWine, OpenSaveFolderAndSeveralFilesComeBackAsShellItems) {
    const fs::path a = chosen / "a.txt", b = chosen / "b.log", report = chosen / "report";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        FileDialogPanelResult result;
        std::map<std::string, std::string> expected;
    };
    const std::vector<Case> cases = {
        {"open, the second type asked for and the first chosen",
         {"open", hexOf("打开图片"), "2", hexOf("C:\\windows")},
         {true, {a.string()}, 0},
         {{"module", "adapter"}, {"hr", "00000000"}, {"result", onZ(a)}, {"results", onZ(a)}, {"index", "1"},
          {"file_ok", "1"}, {"type_change", "1"}}},
        {"save with a name and an extension: the chosen type's extension is added",
         {"save", hexOf("草稿"), hexOf("txt")},
         {true, {report.string()}, 1},
         {{"module", "adapter"}, {"hr", "00000000"}, {"result", onZ(report) + ".csv"}, {"index", "2"}}},
        {"the folder picker",
         {"folder", hexOf("选择导出目录")},
         {true, {chosen.path().string()}, std::nullopt},
         {{"hr", "00000000"}, {"result", onZ(chosen.path())}}},
        {"several files",
         {"open-multi"},
         {true, {a.string(), b.string()}, 2},
         {{"hr", "00000000"}, {"results", onZ(a) + "|" + onZ(b)}, {"result_hr", "80004005"}, {"index", "3"}}},
        {"cancelled",
         {"open", hexOf(""), "1", hexOf("")},
         {false, {}, 0},
         {{"hr", cancelledResult}, {"result_hr", "8000ffff"}, {"file_ok", "0"}}},
    };
    std::map<std::string, std::string> start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        panel.answers.push_back({c.result, milliseconds(0)});
        const auto shownBefore = panel.shown.size();
        const auto output = probe(c.arguments);
        start = output;
        for (const auto& [key, value] : c.expected) EXPECT_EQ(valueOf(output, key), value) << key;
        EXPECT_EQ(valueOf(output, "sink_references"), "1") << "the adapter let go of the program's event sink";
        EXPECT_EQ(panel.shown.size(), shownBefore + 1) << "one request";
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the adapter cleared its files";
    }

    // What the host was asked.
    ASSERT_EQ(panel.shown.size(), cases.size());
    const FileDialogRequest& open = panel.shown[0];
    EXPECT_EQ(open.operation, Operation::open);
    EXPECT_EQ(open.title, "打开图片");
    EXPECT_EQ(open.filterIndex, 2u);
    ASSERT_EQ(open.filters.size(), 3u);
    EXPECT_EQ(open.filters[0], (FileDialogRequest::Filter{"文本文件", {"txt"}}));
    EXPECT_EQ(open.filters[1], (FileDialogRequest::Filter{"Logs", {"log", "out"}}));
    EXPECT_EQ(open.filters[2], (FileDialogRequest::Filter{"All files", {}}));
    EXPECT_TRUE(fs::equivalent(open.directory, prefix / "drive_c/windows")) << open.directory;
    EXPECT_TRUE(open.options.fileMustExist) << "the open dialog's default FOS_FILEMUSTEXIST";
    const FileDialogRequest& save = panel.shown[1];
    EXPECT_EQ(save.operation, Operation::save);
    EXPECT_EQ(save.name, "草稿");
    EXPECT_EQ(save.defaultExtension, "txt");
    EXPECT_EQ(save.filters.size(), 2u);
    EXPECT_TRUE(save.options.overwritePrompt) << "the save dialog's default FOS_OVERWRITEPROMPT";
    EXPECT_EQ(save.title, "") << "no title of the program's: the panel gives its own";
    const FileDialogRequest& folder = panel.shown[2];
    EXPECT_EQ(folder.operation, Operation::folder);
    EXPECT_EQ(folder.title, "选择导出目录");
    EXPECT_EQ(panel.shown[3].flags & Flag::multipleSelection, Flag::multipleSelection);
    // No folder of the program's: its current directory, not Wine's default (the desktop).
    EXPECT_EQ(onZ(panel.shown[4].directory), valueOf(start, "start_cwd"));
}

TEST_F(ItemDialogWine, TheProgramsOptionsReachThePanel) {
    panel.answers.push_back({{false, {}, std::nullopt}, milliseconds(0)});
    const auto output = probe({"save-quiet", hexOf("a.txt")});
    EXPECT_EQ(valueOf(output, "hr"), cancelledResult);
    ASSERT_EQ(panel.shown.size(), 1u);
    EXPECT_FALSE(panel.shown[0].options.overwritePrompt) << "FOS_OVERWRITEPROMPT cleared";
    EXPECT_TRUE(panel.shown[0].options.createPrompt) << "FOS_CREATEPROMPT";
    EXPECT_EQ(panel.shown[0].name, "a.txt");
}

// OnFileOk refuses the first choice: the dialog would stay open, so the panel comes again, where
// the user was; the second choice stands.
TEST_F(ItemDialogWine, ARefusedChoiceShowsThePanelAgain) {
    const fs::path first = chosen / "first.txt", second = chosen / "sub" / "second.txt";
    panel.answers.push_back({{true, {first.string()}, 0}, milliseconds(0)});
    panel.answers.push_back({{true, {second.string()}, 0}, milliseconds(0)});
    const auto output = probe({"refuse-once"});
    EXPECT_EQ(valueOf(output, "hr"), "00000000");
    EXPECT_EQ(valueOf(output, "file_ok"), "2");
    EXPECT_EQ(valueOf(output, "file_ok_1"), onZ(first)) << "GetResult answers inside OnFileOk";
    EXPECT_EQ(valueOf(output, "result"), onZ(second));
    ASSERT_EQ(panel.shown.size(), 2u);
    EXPECT_EQ(panel.shown[1].directory, chosen.path().string());
}

// The program ends its own dialog with Close while the panel is open: Show returns what it gave
// Close, and the host's panel is cancelled.
TEST_F(ItemDialogWine, CloseFromTheProgramEndsThePanel) {
    panel.answers.push_back({{true, {(chosen / "late.txt").string()}, 0}, milliseconds(20000)});
    const auto output = probe({"close"});
    EXPECT_EQ(valueOf(output, "hr"), "80004004") << "E_ABORT, as given to Close";
    EXPECT_EQ(valueOf(output, "result_hr"), "8000ffff");
    EXPECT_EQ(panel.cancelled, 1) << "the request went away, so the host cancelled its panel";
}

// Custom text only shows something: the panel still answers. (A custom control that takes
// input makes it Wine's dialog: the display tests show that one.)
TEST_F(ItemDialogWine, CustomTextAloneKeepsThePanel) {
    const fs::path a = chosen / "a.txt";
    panel.answers.push_back({{true, {a.string()}, std::nullopt}, milliseconds(0)});
    const auto output = probe({"text-only"});
    EXPECT_EQ(valueOf(output, "customize_hr"), "00000000");
    EXPECT_EQ(valueOf(output, "result"), onZ(a));
    EXPECT_EQ(panel.shown.size(), 1u);
}

// Without a launcher answering (no ready marker), CoCreateInstance gives Wine's own object.
TEST_F(ItemDialogWine, WithoutAHostTheObjectIsWines) {
    const auto without = run("item_dialog_probe", {"make"}, [] {}, onDisplay());
    EXPECT_EQ(valueOf(without, "module"), "wine");
    const auto with = probe({"make"});
    EXPECT_EQ(valueOf(with, "module"), "adapter");
}

// The same dialogs answered by a host that knows nothing but the exchange's contract.
TEST_F(ItemDialogWine, AHostWrittenFromTheContractAnswersThem) {
    const fs::path a = chosen / "a.txt", b = chosen / "b.log", report = chosen / "report";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        std::string answer;
        std::map<std::string, std::string> expected;
        std::map<std::string, std::string> request;
    };
    const std::vector<Case> cases = {
        {"open",
         {"open", hexOf("打开图片"), "2", hexOf("C:\\windows")},
         "accept 1 " + a.string(),
         {{"hr", "00000000"}, {"result", onZ(a)}, {"index", "1"}},
         {{"operation", "0"}, {"title", "打开图片"}, {"index", "2"},
          {"filters", "文本文件:*.txt|Logs:*.log; *.out|All files:*.*"}}},
        {"save with a name and an extension",
         {"save", hexOf("草稿"), hexOf("txt")},
         "accept 1 " + report.string(),
         {{"hr", "00000000"}, {"result", onZ(report) + ".txt"}, {"index", "1"}},
         {{"operation", "1"}, {"name", "草稿"}, {"extension", "txt"}, {"filters", "文本文档:*.txt|表格:*.csv;*.tsv"}}},
        {"the folder picker",
         {"folder", hexOf("选择导出目录")},
         "accept 0 " + chosen.path().string(),
         {{"hr", "00000000"}, {"result", onZ(chosen.path())}},
         {{"operation", "2"}, {"title", "选择导出目录"}, {"filters", ""}}},
        {"several files",
         {"open-multi"},
         "accept 3 " + a.string() + "|" + b.string(),
         {{"hr", "00000000"}, {"results", onZ(a) + "|" + onZ(b)}},
         {{"operation", "0"}, {"flags", "5"}}},
        {"cancelled", {"open", hexOf(""), "1", hexOf("")}, "cancel 1", {{"hr", cancelledResult}}, {{"title", ""}}},
        {"the classic open dialog too",
         {"open-classic"},
         "accept 2 " + a.string(),
         {},
         {{"operation", "0"}, {"title", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> requests;
        const bool classic = c.arguments[0] == "open-classic";
        const auto output = probeWithContractHost(classic ? "file_dialog_probe" : "item_dialog_probe",
                                                  classic ? std::vector<std::string>{"open-w", "1", hexOf("")}
                                                          : c.arguments,
                                                  {c.answer}, requests, onDisplay());
        if (classic) {
            EXPECT_EQ(valueOf(output, "file"), onZ(a));
            EXPECT_EQ(valueOf(output, "index"), "2");
        }
        for (const auto& [key, value] : c.expected) EXPECT_EQ(valueOf(output, key), value) << key;
        ASSERT_EQ(requests.size(), 1u) << ::testing::PrintToString(requests);
        const auto logged = loggedRequest(requests[0]);
        EXPECT_EQ(valueOf(logged, "kind"), "request");
        for (const auto& [key, value] : c.request) EXPECT_EQ(valueOf(logged, key), value) << key;
        EXPECT_EQ(leftovers(), std::vector<std::string>{}) << "the adapter cleared its files";
    }
}

}  // namespace
}  // namespace qelvan
