/*
 * Builds dialogs from hand-made requests and checks the Qt widgets, options and answers that come
 * out. Most tests are tables: each row fills a request, constructs a fresh dialog and compares its
 * state, with SCOPED_TRACE naming the row that failed. Inner widgets are found by the object names
 * Qt's own dialog gives them, such as fileTypeCombo and fileNameEdit, so the tests depend on the
 * non-native dialog. Input is simulated by setting those widgets and calling accept() directly;
 * result() and chosenPaths() then give the answer.
 */
#include "app/file_dialog_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QToolButton>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>

#include "app_support/qt_display.h"
#include "host/file_dialog_request.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

using Filter = FileDialogRequest::Filter;
using Flag = FileDialogRequest::Flag;
using Operation = FileDialogRequest::Operation;
namespace fs = std::filesystem;

// Reads the combo box and not nameFilters(), because the window replaces the item texts after
// setting the filters, whose own strings end in " (*)". Without the combo box the list is empty.
QStringList menuTitles(const FileDialogWindow& dialog) {
    QStringList titles;
    if (auto* menu = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")))
        for (int i = 0; i < menu->count(); ++i) titles << menu->itemText(i);
    return titles;
}

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// A request's filterIndex counts from 1, while selectedFilter() counts from 0: index 2 gives 1.
// Index 0 is taken as the first filter, and 7 with three filters is limited to 3, which gives 2.
TEST(FileDialogWindowTest, FilterMenuTitlesAndPreselection) {
    struct Case {
        const char* name;
        std::uint32_t operation;
        std::uint32_t filterIndex;
        std::vector<Filter> filters;
        QStringList titles;
        std::optional<std::uint32_t> selected;
    };
    // The second label is empty, so its title is made from its 1-based position: 格式 2.
    const std::vector<Filter> three = {{"图片", {"png", "jpg"}}, {"", {"txt"}}, {"所有文件", {}}};
    const QStringList threeTitles = {text("图片"), text("格式 2"), text("所有文件")};
    // Empty titles mark a row that expects no menu. The row with two equal titles fails if the
    // selection is ever looked up by text, since that search would stop at position 0 instead of
    // 1.
    const Case cases[] = {
        {"filterIndex 0 selects the first", Operation::open, 0, three, threeTitles, 0},
        {"filterIndex 2 selects the second", Operation::open, 2, three, threeTitles, 1},
        {"filterIndex past the end selects the last", Operation::save, 7, three, threeTitles, 2},
        {"a title is shown as given, spaces and all", Operation::open, 1, {{"  两个  空格 (*.md)", {"md"}}},
         {text("  两个  空格 (*.md)")}, 0},
        {"two filters of one title stay apart", Operation::open, 2, {{"文档", {"doc"}}, {"文档", {"txt"}}},
         {text("文档"), text("文档")}, 1},
        {"no filters, no menu", Operation::open, 3, {}, {}, std::nullopt},
        {"a folder request has no menu", Operation::folder, 1, three, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogRequest request;
        request.operation = c.operation;
        request.filterIndex = c.filterIndex;
        request.filters = c.filters;
        FileDialogWindow dialog(request);
        EXPECT_EQ(dialog.selectedFilter(), c.selected);
        if (!c.titles.isEmpty()) {
            EXPECT_EQ(menuTitles(dialog), c.titles);
            // Only what the request lists: no entry for all files is added.
            EXPECT_EQ(dialog.nameFilters().size(), c.titles.size());
        } else {
            // With no filters to set, the window leaves Qt's own state alone, which may be an
            // empty list or Qt's default entry. Both are accepted.
            EXPECT_TRUE(dialog.nameFilters().isEmpty() || dialog.nameFilters() == QStringList{QStringLiteral("All Files (*)")})
                << dialog.nameFilters().join(u';').toStdString();
        }
    }
}

TEST(FileDialogWindowTest, ModesAndOptionsFollowTheRequest) {
    testing::TempDir folder;
    struct Case {
        const char* name;
        std::uint32_t operation;
        std::uint32_t flags;
        QFileDialog::FileMode mode;
        QFileDialog::AcceptMode accept;
    };
    // The window looks at multipleSelection for an open request only, so the folder row keeps the
    // Directory mode although it carries the flag.
    const Case cases[] = {
        {"open one", Operation::open, 0, QFileDialog::ExistingFile, QFileDialog::AcceptOpen},
        {"open several, hidden files shown", Operation::open, Flag::multipleSelection | Flag::showHiddenFiles,
         QFileDialog::ExistingFiles, QFileDialog::AcceptOpen},
        {"save, folders can be made", Operation::save, Flag::canCreateFolders, QFileDialog::AnyFile,
         QFileDialog::AcceptSave},
        {"folder", Operation::folder, Flag::multipleSelection, QFileDialog::Directory, QFileDialog::AcceptOpen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogRequest request;
        request.operation = c.operation;
        request.flags = c.flags;
        request.title = "选择";
        request.directory = folder.path().string();
        // Each row carries a name, but the window puts it into the field for a save request only,
        // hence the condition on the last check.
        request.name = "报告.txt";
        FileDialogWindow dialog(request);
        EXPECT_EQ(dialog.fileMode(), c.mode);
        EXPECT_EQ(dialog.acceptMode(), c.accept);
        EXPECT_TRUE(dialog.testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(dialog.testOption(QFileDialog::ShowDirsOnly), c.operation == Operation::folder);
        // True for each row: a save request with default options asks before replacing, and the
        // other operations never touch this option.
        EXPECT_FALSE(dialog.testOption(QFileDialog::DontConfirmOverwrite));
        EXPECT_EQ(dialog.windowTitle(), text("选择"));
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), folder.path().string());
        EXPECT_EQ(bool(dialog.filter() & QDir::Hidden), bool(c.flags & Flag::showHiddenFiles));
        // Folder creation is granted by leaving Qt's ReadOnly option off, and the state of this
        // button is where that shows.
        auto* newFolder = dialog.findChild<QToolButton*>(QStringLiteral("newFolderButton"));
        ASSERT_NE(newFolder, nullptr);
        EXPECT_EQ(newFolder->isEnabled(), bool(c.flags & Flag::canCreateFolders));
        auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(name, nullptr);
        if (c.operation == Operation::save) {
            EXPECT_EQ(name->text(), text("报告.txt"));
        }
    }
}

// A request that names no title or folder: the title Windows gives the dialog of its operation,
// not the launcher's name; the user's documents folder, else the home folder, never the
// directory the launcher happened to be started in.
TEST(FileDialogWindowTest, WhatARequestLeavesOutIsWhatWindowsWouldGive) {
    const std::pair<std::uint32_t, const char*> titles[] = {
        {Operation::open, "打开"}, {Operation::save, "另存为"}, {Operation::folder, "选择文件夹"}};
    for (const auto& [operation, title] : titles) {
        FileDialogRequest request;
        request.operation = operation;
        FileDialogWindow dialog(request);
        EXPECT_EQ(dialog.windowTitle(), text(title)) << operation;
    }

    const fs::path home = QDir::homePath().toStdString(), documents = home / "Documents";
    // Were the two the same, a dialog that wrongly started in the working directory would pass as
    // well.
    ASSERT_NE(fs::current_path(), home) << "the test tells the two apart";
    fs::remove_all(documents);
    {
        FileDialogWindow dialog{FileDialogRequest{}};
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), home.string()) << "no documents folder: home";
    }
    // defaultDirectory() looks at the disk for each new dialog, so creating the folder is enough
    // to change where the next one starts.
    fs::create_directory(documents);
    {
        FileDialogWindow dialog{FileDialogRequest{}};
        EXPECT_EQ(dialog.directory().absolutePath().toStdString(), documents.string());
    }
    fs::remove_all(documents);
}

// What the adapter's options ask: whether replacing is asked, whether a file must exist.
TEST(FileDialogWindowTest, OptionsDecideWhatTheDialogTakes) {
    struct Case {
        const char* name;
        std::uint32_t operation;
        std::uint32_t flags;
        FileDialogOptions options;
        QFileDialog::FileMode mode;
        bool confirmOverwrite;
    };
    // Each of these three changes a single option; the others keep the defaults that the {} rows
    // test.
    FileDialogOptions quiet;
    quiet.overwritePrompt = false;
    FileDialogOptions anyName;
    anyName.fileMustExist = false;
    FileDialogOptions create;
    create.createPrompt = true;
    // With createPrompt the mode has to be AnyFile even though a missing file is otherwise
    // refused: ExistingFile would reject the name before the user could agree to create it.
    // Multiple selection takes precedence, so the last row gets ExistingFiles in spite of
    // createPrompt.
    const Case cases[] = {
        {"save, asking before replacing", Operation::save, 0, {}, QFileDialog::AnyFile, true},
        {"save without asking", Operation::save, 0, quiet, QFileDialog::AnyFile, false},
        {"open an existing file", Operation::open, 0, {}, QFileDialog::ExistingFile, true},
        {"open any name", Operation::open, 0, anyName, QFileDialog::AnyFile, true},
        {"open, creating after asking", Operation::open, 0, create, QFileDialog::AnyFile, true},
        {"open several: existing files", Operation::open, Flag::multipleSelection, create, QFileDialog::ExistingFiles,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogRequest request;
        request.operation = c.operation;
        request.flags = c.flags;
        request.options = c.options;
        FileDialogWindow dialog(request);
        EXPECT_EQ(dialog.fileMode(), c.mode);
        EXPECT_EQ(!dialog.testOption(QFileDialog::DontConfirmOverwrite), c.confirmOverwrite);
    }
}

TEST(FileDialogWindowTest, TheFilterMenuIsLabelled) {
    FileDialogRequest request;
    request.filters = {{"图片", {"png"}}};
    FileDialogWindow dialog(request);
    auto* label = dialog.findChild<QLabel*>(QStringLiteral("fileTypeLabel"));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), text("文件类型"));
    auto* menu = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->accessibleName(), text("文件类型"));
    // Qt sets its own label texts again on this event, so changeEvent() has to apply the request's
    // label after the base class has run. sendEvent() delivers before it returns, so the label can
    // be checked at once.
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(&dialog, &change);
    EXPECT_EQ(label->text(), text("文件类型")) << "kept when the dialog's own texts are translated again";
}

// What a save dialog answers for a typed name: the selected filter's first extension when the
// name has none, and, when the request allows only the listed types, when it has another.
TEST(FileDialogWindowTest, SavedNameGetsTheTypeTheFilterAsksFor) {
    testing::TempDir folder;
    const std::vector<Filter> filters = {{"文本", {"txt"}}, {"表格", {"csv", "tsv"}}, {"所有文件", {}}};
    struct Case {
        const char* typed;
        std::vector<Filter> filters;
        int selected;
        std::uint32_t flags;
        std::string defaultExtension;
        const char* saved;
    };
    // For notes.md with listedTypesOnly, md is not in {txt}, so accept() appends the first
    // extension to the whole name: notes.md.txt. Without the flag the name stays, because the
    // default suffix goes only to a name without one. NOTES.TXT shows that case is ignored, and
    // table.tsv that a later extension of the filter counts as much as the first.
    const Case cases[] = {
        {"notes", filters, 0, 0, "", "notes.txt"},
        {"notes.md", filters, 0, 0, "", "notes.md"},
        {"notes.md", filters, 0, Flag::listedTypesOnly, "", "notes.md.txt"},
        {"NOTES.TXT", filters, 0, Flag::listedTypesOnly, "", "NOTES.TXT"},
        {"table", filters, 1, Flag::listedTypesOnly, "", "table.csv"},
        {"table.tsv", filters, 1, Flag::listedTypesOnly, "", "table.tsv"},
        // All files: other types stay allowed; the request's default extension fills in.
        {"log", filters, 2, Flag::listedTypesOnly, "log", "log.log"},
        {"log.md", filters, 2, Flag::listedTypesOnly, "log", "log.md"},
        {"log", filters, 2, Flag::listedTypesOnly, "", "log"},
        // No filters: the default extension, other types allowed.
        {"data", {}, 0, Flag::listedTypesOnly, "csv", "data.csv"},
        {"data.txt", {}, 0, Flag::listedTypesOnly, "csv", "data.txt"},
        {"data", {}, 0, 0, "", "data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.typed) + " -> " + c.saved);
        FileDialogRequest request;
        request.operation = Operation::save;
        request.flags = c.flags;
        request.directory = folder.path().string();
        request.defaultExtension = c.defaultExtension;
        request.filters = c.filters;
        FileDialogWindow dialog(request);
        if (!c.filters.empty()) {
            auto* menu = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            ASSERT_NE(menu, nullptr);
            // The change signal runs applyFilter(), which sets the suffix and the allowed types,
            // so this has to come before accept(). For index 0 nothing changes and no signal
            // comes; the constructor has already applied that filter.
            menu->setCurrentIndex(c.selected);
        }
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(text(c.typed));
        // Accepting writes no file, so the folder stays empty and no question about replacing one
        // can hold up the test.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.chosenPaths(), std::vector<std::string>{(folder / c.saved).string()});
    }
}

// A name a Windows program cannot be given, in the chosen item or any folder on its way, is
// refused with a message and the dialog stays open for another choice.
TEST(FileDialogWindowTest, NamesAWindowsProgramCannotBeGivenAreRefusedAndTheDialogStaysOpen) {
    testing::TempDir folder;
    testing::writeText(folder / "季度:报告.txt", "");
    testing::writeText(folder / "好.txt", "");
    fs::create_directories(folder / "a|b");
    testing::writeText(folder / "a|b/ok.txt", "");
    // Bytes that are not UTF-8, as another system's file names may be.
    const std::string notUTF8 = folder.path().string() + "/\xB1\xA8\xB8\xE6.txt";
    ::close(::open(notUTF8.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // Decoding puts U+FFFD in place of the invalid bytes, so the resulting name no longer leads to
    // the file just created. refusal() relies on both facts: the character is present and the path
    // does not exist.
    const QString notUTF8Name = QFile::decodeName(QByteArray("\xB1\xA8\xB8\xE6.txt"));
    // The message quotes the first offending component and not the whole path: a|b/ok.txt is
    // refused for “a|b”. These texts match the window's wording exactly, so a change there must be
    // repeated here.
    const QString characters = text("含有 Windows 程序不能使用的字符（\\ : * ? \" < > |），请选择其他名称。");
    const QString encoding = text("的名称不是有效的 UTF-8 编码，Windows 程序无法打开它，请选择其他项目或先为它改名。");
    struct Case {
        const char* name;
        std::uint32_t operation;
        QString chosen;  // below the folder, as the dialog shows it
        QString message;
    };
    // The save row names a file that was never created: forbidden characters are judged from the
    // text alone, without looking at the disk.
    const Case cases[] = {
        {"colon", Operation::open, text("季度:报告.txt"), text("“季度:报告.txt”") + characters},
        {"not UTF-8", Operation::open, notUTF8Name, text("“") + notUTF8Name + text("”") + encoding},
        {"a folder on the way", Operation::open, text("a|b/ok.txt"), text("“a|b”") + characters},
        {"typed save name", Operation::save, text("问?答.txt"), text("“问?答.txt”") + characters},
        {"folder", Operation::folder, text("a|b"), text("“a|b”") + characters},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogRequest request;
        request.operation = c.operation;
        request.directory = folder.path().string();
        request.flags = Flag::canCreateFolders;
        FileDialogWindow dialog(request);
        // open() shows the dialog and returns, whereas exec() would wait here for an answer and
        // the checks below could not run.
        dialog.open();
        const QString chosen = QString::fromStdString(folder.path().string()) + u'/' + c.chosen;
        // A save name is typed because there is no such file to select; the other rows select an
        // existing item by its full path.
        if (c.operation == Operation::save)
            dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(c.chosen);
        else
            dialog.selectFile(chosen);
        // The refusal comes before the base class's accept(), which would otherwise close the
        // dialog, or enter the folder in the case of a directory.
        dialog.accept();
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_NE(dialog.result(), QDialog::Accepted);
        // The message box is a child of the dialog and is opened without a loop of its own, so it
        // can be found as soon as accept() returns.
        QMessageBox* box = dialog.findChild<QMessageBox*>();
        ASSERT_NE(box, nullptr);
        EXPECT_TRUE(box->isVisible());
        EXPECT_EQ(box->text(), c.message);
        if (c.operation == Operation::open && c.chosen == text("季度:报告.txt")) {
            // Lets both windows be drawn before the picture is taken.
            testing::processEventsFor(std::chrono::milliseconds(500));
            testing::saveScreenshot(testing::binaryDir() / "test-screenshots/FileDialogRefusedName.png");
        }
        // Deleting a child also removes it from its parent, so the dialog's destructor does not
        // delete the box again.
        delete box;
        dialog.reject();
    }

    // A name it can be given goes through as before.
    FileDialogRequest request;
    // The counterpart to the table: it shows that non-ASCII characters alone are no reason to
    // refuse a name.
    request.operation = Operation::open;
    request.directory = folder.path().string();
    FileDialogWindow dialog(request);
    dialog.open();
    dialog.selectFile(QString::fromStdString((folder / "好.txt").string()));
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.chosenPaths(), std::vector<std::string>{(folder / "好.txt").string()});
    // accept() creates a box only when refusal() returns a message, so finding none means the name
    // passed the check.
    EXPECT_EQ(dialog.findChild<QMessageBox*>(), nullptr);
}

}  // namespace
}  // namespace qelvan
