// The whole way of a file dialog: the demo client under the real engine calls GetOpenFileNameW
// and GetSaveFileNameW, our adapters in its prefix turn them into requests, the host answers
// them with the real Qt dialog on the same display, and the client receives the host's choice
// as Windows paths.
#include <QApplication>
#include <QLineEdit>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <sstream>

#include "app_support/qt_file_dialog_host.h"
#include "app/file_dialog_window.h"
#include "app_support/qt_display.h"
#include "platform/application_windows.h"
#include "platform/window_focus.h"
#include "support/file_dialog_bridge_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

std::vector<std::string> reportLines(const fs::path& report) {
    std::vector<std::string> lines;
    if (!fs::exists(report)) return lines;
    std::istringstream text(testing::readText(report));
    for (std::string line; std::getline(text, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(FileDialogWholePath, TheClientsDialogsAreAnsweredByTheHostsQtDialog) {
    TempDir work, exchange, folder;
    const fs::path prefix = work / "prefix";
    testing::installFileDialogAdapters(prefix);
    const fs::path client = prefix / "drive_c/demo/qelvanstudio.exe";
    fs::create_directories(client.parent_path());
    fs::copy_file(testing::windowsProgram("demo-qelvanstudio"), client);
    testing::writeText(folder / "report.txt", "quarterly");

    std::vector<std::string> notes;
    testing::QtFileDialogHost host(exchange.path(), [&notes](const std::string& line) { notes.push_back(line); });
    const fs::path report = work / "report.log";
    auto wine = testing::startWine(prefix, {"C:\\demo\\qelvanstudio.exe"},
                                   {{"DISPLAY", testing::qtDisplayName()},
                                    {"QELVANSTUDIO_DOCK_SESSION", exchange.path().string()},
                                    {"WINEDLLOVERRIDES", testing::kFileDialogOverrides},
                                    {"QELVANSTUDIO_DEMO_ACTIONS", "open-file,save-file"},
                                    {"QELVANSTUDIO_DEMO_CLOSE_AFTER", "0"},
                                    {"QELVANSTUDIO_DEMO_REPORT", report.string()}},
                                   work / "wine.log");

    // The open dialog, over the client's window.
    ASSERT_TRUE(testing::processEventsUntil([&] { return host.dialog() && host.dialog()->isVisible(); }, 40s))
        << testing::readText(work / "wine.log");
    FileDialogWindow* dialog = host.dialog();
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("打开")) << "the client gives no title of its own";
    // The client's window that opened it (hwndOwner), as Wine shows it on the display.
    const QWindow* owner = dialog->windowHandle() ? dialog->windowHandle()->transientParent() : nullptr;
    ASSERT_NE(owner, nullptr);
    const auto clientWindows = makeApplicationWindows(testing::qtDisplayName())->windowsOf(wine->pid());
    EXPECT_NE(std::find(clientWindows.begin(), clientWindows.end(), static_cast<std::uint64_t>(owner->winId())),
              clientWindows.end())
        << "the dialog is a transient of " << owner->winId() << ", not of a window of the client";
    testing::processEventsFor(500ms);
    testing::saveScreenshot(testing::binaryDir() / "test-screenshots/FileDialogWholePath.open.png");
    // The folder is listed in the background; the choice is checked against the listing.
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    testing::processEventsFor(1s);
    // Typed, as the user would.
    auto* openName = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(openName, nullptr);
    openName->setText(QStringLiteral("report.txt"));
    testing::processEventsFor(300ms);
    dialog->accept();
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return std::count(notes.begin(), notes.end(), "Native file panel completed accepted=true") == 1; }, 10s))
        << ::testing::PrintToString(notes);

    // Then the save dialog, with a name typed in.
    // (The new dialog may take the old one's address: the host's notes tell them apart.)
    ASSERT_TRUE(testing::processEventsUntil(
        [&] {
            return std::count(notes.begin(), notes.end(), "Native file panel presenting operation=1") == 1 &&
                   host.dialog() && host.dialog()->isVisible();
        },
        30s))
        << ::testing::PrintToString(notes) << ::testing::PrintToString(reportLines(report));
    dialog = host.dialog();
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("另存为"));
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite)) << "the client asks OFN_OVERWRITEPROMPT";
    dialog->setDirectory(QString::fromStdString(folder.path().string()));
    testing::processEventsFor(1s);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    name->setText(QStringLiteral("saved.txt"));
    dialog->accept();

    // The client reports both and closes itself once its actions are done.
    ASSERT_TRUE(testing::processEventsUntil([&] { return !wine->isRunning(); }, 30s))
        << testing::readText(work / "wine.log");
    const auto lines = reportLines(report);
    const std::string windowsFolder = "Z:" + [&] {
        std::string path = folder.path().string();
        for (char& c : path)
            if (c == '/') c = '\\';
        return path;
    }();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "open-file ok " + windowsFolder + "\\report.txt"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "save-file ok " + windowsFolder + "\\saved.txt"), lines.end())
        << ::testing::PrintToString(lines);
    EXPECT_NE(std::find(notes.begin(), notes.end(), "Native file panel completed accepted=true"), notes.end());
    testing::stopWineServer(prefix);
}

}  // namespace
}  // namespace qelvan
