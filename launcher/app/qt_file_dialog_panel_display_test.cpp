/*
 * Exercises the Qt file dialog from both ends: most tests write request files into a private
 * exchange directory and read the response files, while the host polls that directory and shows a
 * real dialog on the test's X server. Host, dialog and test share one event loop, so every wait
 * processes events and lets the others work. A dialog that asks a question runs a nested loop,
 * which is why answers are armed on a timer before accept() is called. A response is compared as
 * accepted flag, one-based filter index and chosen paths. One test uses the panel without the host
 * to check its completions.
 */
#include "app/qt_file_dialog_panel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QComboBox>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QAbstractItemView>
#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app_support/qt_file_dialog_host.h"
#include "app_support/qt_display.h"
#include "app_support/x_test_window.h"
#include "host/file_dialog_exchange.h"
#include "support/file_dialog_request_bytes.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using Flag = FileDialogRequest::Flag;
using testing::RequestLayout;
using testing::TempDir;

using testing::decodeResponse;
using Response = testing::ResponseLayout;

// The request format carries UTF-16, while the test's paths are narrow strings; going through
// QString keeps non-ASCII names intact.
std::u16string utf16(const fs::path& path) { return QString::fromStdString(path.string()).toStdU16String(); }

// The names the dialog's list shows in its current folder.
std::set<std::string> shownNames(QFileDialog& dialog) {
    // A set, because the tests care about which names the filter lets through and not about how
    // the list is sorted.
    std::set<std::string> names;
    QAbstractItemModel* model = dialog.proxyModel();
    QModelIndex root;
    if (auto* proxy = qobject_cast<QAbstractProxyModel*>(model)) {
        // The current folder is an index of the file system model below the proxy and has to be
        // mapped up before its rows can be counted. Without a proxy, `root` stays invalid and the
        // model's top-level rows are read.
        auto* files = qobject_cast<QFileSystemModel*>(proxy->sourceModel());
        root = proxy->mapFromSource(files->index(dialog.directory().absolutePath()));
    }
    for (int row = 0; row < model->rowCount(root); ++row)
        names.insert(model->index(row, 0, root).data().toString().toStdString());
    return names;
}

// Both helpers rely on the object names Qt gives the widgets of its own, non-native dialog. They
// return null if no such child exists, so tests check the filter menu before using it.
QComboBox* filterMenu(QFileDialog& dialog) { return dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo")); }
QLineEdit* nameField(QFileDialog& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

// Runs `answer` from the event loop once `dialog` shows a question (replace an existing file?):
// the question runs an event loop of its own, so the test's waits do not return while it shows.
void whenQuestionShows(QFileDialog* dialog, std::function<void(QMessageBox*)> answer) {
    // The timer is a child of the dialog. If no question ever comes, it goes away with the dialog,
    // and the captured dialog pointer cannot be used after that.
    auto* poll = new QTimer(dialog);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, dialog, answer = std::move(answer)] {
        auto* question = dialog->findChild<QMessageBox*>();
        if (question == nullptr || !question->isVisible()) return;
        // Stopped before `answer` runs: an answer may process events, as the one that takes a
        // screenshot does, and another tick would then answer the same question twice.
        poll->stop();
        poll->deleteLater();
        answer(question);
    });
    poll->start(20);
}

// The test plays the Windows-side adapter: it writes requests and leases into a private
// exchange directory and reads the responses, while the host runs on the event loop with the
// real panel on a private X server.
class QtFileDialogPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The names are chosen for the filters: "C.PNG" checks that *.png ignores case, "notes"
        // has no extension and matches neither type, and "old.txt" is the existing file that
        // saving would replace.
        for (const char* name : {"a.png", "C.PNG", "b.txt", "notes", "old.txt"}) testing::writeText(folder / name, name);
        fs::create_directory(folder / "sub");
    }

    void TearDown() override {
        // The host goes first, while the exchange directory still exists, so a dialog left open
        // can be cancelled and answered.
        host.reset();
        // Deferred deletions of the dialogs.
        testing::processEventsFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(QApplication::topLevelWidgets().isEmpty() ||
                    std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                                 [](QWidget* widget) { return widget->isVisible(); }))
            << "a dialog is left on the screen";
    }

    // Kept out of SetUp so that a test can place its request before the host starts or start one
    // host for several requests. The host's log lines collect in `notes`.
    void startHost() {
        host = std::make_unique<testing::QtFileDialogHost>(
            exchange.path(), [this](const std::string& line) { notes.push_back(line); });
    }

    // As an adapter writes them: the lease, the options file when there are options, the request.
    void writeRequest(const std::string& name, const RequestLayout& request,
                      std::optional<FileDialogOptions> options = std::nullopt) {
        // The request is written last because its appearance is what makes the host act; the lease
        // and options must be in place by then. Atomic writes keep the host from reading half a
        // file.
        testing::hostFiles().writeFileAtomically(exchange / (name + ".lease"), "");
        if (options) testing::hostFiles().writeFileAtomically(exchange / (name + ".options"), options->bytes());
        testing::hostFiles().writeFileAtomically(exchange / name, request.bytes());
    }

    RequestLayout openRequest() const {
        RequestLayout request;
        request.title = u"打开图片";
        request.directory = utf16(folder.path());
        // Filter indexes in requests count from 1, so 2 selects the second entry, *.txt. That
        // entry has an empty title on purpose, to cover a filter known by its pattern alone.
        request.filterIndex = 2;
        request.filters = {{u"图片", u"*.png"}, {u"", u"*.txt"}};
        return request;
    }

    FileDialogWindow* waitForDialog() {
        // A timeout is not reported here. The result may then be null, which is why callers assert
        // on it before going on.
        testing::processEventsUntil([&] { return host->dialog() != nullptr && host->dialog()->isVisible(); });
        return host->dialog();
    }

    std::optional<Response> waitForResponse(const std::string& request) {
        const fs::path file = exchange / (request + ".response");
        testing::processEventsUntil([&] { return fs::exists(file); });
        // A missing response becomes an empty optional, so the caller's comparison fails cleanly
        // instead of the file read throwing.
        if (!fs::exists(file)) return std::nullopt;
        return decodeResponse(testing::hostFiles().readFile(file));
    }

    TempDir exchange;
    TempDir folder;
    std::vector<std::string> notes;
    std::unique_ptr<testing::QtFileDialogHost> host;
};

TEST_F(QtFileDialogPanelTest, OpenDialogListsTheFilterTypesAndAnswersTheChosenFile) {
    writeRequest("fd-1.request", openRequest());
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(fs::exists(exchange / "fd-1.request.active"));
    EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8("打开图片"));
    QComboBox* menu = filterMenu(*dialog);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    // One-based index 2 in the request is entry 1 of the combo box.
    EXPECT_EQ(menu->currentIndex(), 1);

    // Folders stay listed under any filter, so "sub" is in both sets. "notes" is in neither.
    const std::set<std::string> texts = {"b.txt", "old.txt", "sub"};
    EXPECT_TRUE(testing::processEventsUntil([&] { return shownNames(*dialog) == texts; }))
        << "shown: " << ::testing::PrintToString(shownNames(*dialog));
    menu->setCurrentIndex(0);
    const std::set<std::string> images = {"a.png", "C.PNG", "sub"};
    EXPECT_TRUE(testing::processEventsUntil([&] { return shownNames(*dialog) == images; }))
        << "shown: " << ::testing::PrintToString(shownNames(*dialog));

    // Clicked in the list, as the user would.
    QAbstractItemView* list = nullptr;
    // The dialog owns both a list view and a tree view and shows one of them at a time; the
    // visible one is what a user could click.
    for (auto* view : dialog->findChildren<QAbstractItemView*>())
        if (view->isVisible() && (view->objectName() == "listView" || view->objectName() == "treeView")) list = view;
    ASSERT_NE(list, nullptr);
    // The search starts at the first row below the folder being shown and stops after one exact
    // hit. Other levels of the model are not what the user sees.
    const QModelIndexList found =
        list->model()->match(list->model()->index(0, 0, list->rootIndex()), Qt::DisplayRole, QStringLiteral("C.PNG"), 1, Qt::MatchExactly);
    ASSERT_EQ(found.size(), 1);
    list->setFocus();
    // Setting the current row with selection is what a click does, and the dialog reacts by
    // copying the name into its field. The next check confirms that before the dialog is accepted.
    list->selectionModel()->setCurrentIndex(found.first(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    EXPECT_EQ(nameField(*dialog)->text(), QStringLiteral("C.PNG"));
    dialog->accept();
    // Accepted, filter index 1 because the menu was switched to its first entry, and the path with
    // the file's own capitals.
    EXPECT_EQ(waitForResponse("fd-1.request"), (Response{1, 1, {(folder / "C.PNG").string()}}));
    // The request file is gone once the answer has been written.
    EXPECT_FALSE(fs::exists(exchange / "fd-1.request"));
    EXPECT_EQ(host->dialog(), nullptr);
    EXPECT_EQ(notes, (std::vector<std::string>{"Native file panel presenting operation=0",
                                               "Native file panel completed accepted=true"}));
}

TEST_F(QtFileDialogPanelTest, AnswersEveryChosenItemInOrder) {
    struct Case {
        const char* name;
        std::uint32_t operation;
        std::uint32_t flags;
        // Text for the name field. Several names are written in double quotes, separated by
        // spaces, as Qt's dialog expects them.
        QString typed;
        std::vector<std::string> chosen;
        std::uint32_t index;
    };
    const Case cases[] = {
        {"several files", FileDialogRequest::Operation::open, Flag::multipleSelection,
         QStringLiteral("\"old.txt\" \"b.txt\""), {"old.txt", "b.txt"}, 2},
        // A folder request has no filter menu: the request's index comes back unchanged.
        {"a folder", FileDialogRequest::Operation::folder, 0, QStringLiteral("sub"), {"sub"}, 2},
    };
    // One host serves all rows, so the test also shows that a finished dialog does not get in the
    // way of the next request.
    startHost();
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLayout request = openRequest();
        request.operation = c.operation;
        request.flags = c.flags;
        const std::string name = "fd-" + std::to_string(++served) + ".request";
        writeRequest(name, request);
        FileDialogWindow* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        nameField(*dialog)->setText(c.typed);
        dialog->accept();
        Response expected{1, c.index, {}};
        // The expected paths follow the typed order, "old.txt" before "b.txt", which differs from
        // alphabetical order and so would expose any sorting.
        for (const std::string& item : c.chosen) expected.paths.push_back((folder / item).string());
        EXPECT_EQ(waitForResponse(name), expected);
    }
}

// Typed on the keyboard through the X server: the dialog must have the focus.
TEST_F(QtFileDialogPanelTest, SaveDialogTakesATypedNameWithTheFilterType) {
    RequestLayout request;
    request.operation = FileDialogRequest::Operation::save;
    request.flags = Flag::listedTypesOnly | Flag::canCreateFolders;
    request.title = u"保存报告";
    request.directory = utf16(folder.path());
    request.name = u"报告.txt";
    request.filters = {{u"文本文档", u"*.txt"}, {u"表格", u"*.csv; *.tsv"}};
    writeRequest("fd-save.request", request);
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(nameField(*dialog)->text(), QString::fromUtf8("报告.txt"));
    // Key presses from the X server go to whatever has the focus, so typing may begin only when
    // the name field has it.
    EXPECT_TRUE(testing::processEventsUntil([&] { return QApplication::focusWidget() == nameField(*dialog); }));

    // Selects the proposed name so that the typed one replaces it instead of being added to it.
    ASSERT_EQ(testing::xdotool({"key", "--clearmodifiers", "ctrl+a"}), 0);
    ASSERT_EQ(testing::xdotool({"type", "--delay", "20", "notes.md"}), 0);
    EXPECT_TRUE(testing::processEventsUntil([&] { return nameField(*dialog)->text() == QStringLiteral("notes.md"); }))
        << nameField(*dialog)->text().toStdString();
    ASSERT_EQ(testing::xdotool({"key", "Return"}), 0);
    // With listedTypesOnly set, ".md" is not one of the listed types, so the selected filter's
    // extension is appended: "notes.md" becomes "notes.md.txt". The index is 1 for the first
    // filter.
    EXPECT_EQ(waitForResponse("fd-save.request"), (Response{1, 1, {(folder / "notes.md.txt").string()}}));
}

TEST_F(QtFileDialogPanelTest, ReplacingAFileIsAskedFirst) {
    RequestLayout request;
    request.operation = FileDialogRequest::Operation::save;
    request.directory = utf16(folder.path());
    request.name = u"old.txt";
    writeRequest("fd-1.request", request);
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    bool asked = false;
    // Armed before the accept below is queued, since the question blocks inside accept() and
    // nothing after that call could answer it.
    whenQuestionShows(dialog, [&](QMessageBox* question) {
        asked = true;
        question->button(QMessageBox::Yes)->click();
    });
    // Queued, so accept() runs from the event loop while waitForResponse() is waiting.
    QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    // The middle 0 is the filter index of a request that lists no filters.
    EXPECT_EQ(waitForResponse("fd-1.request"), (Response{1, 0, {(folder / "old.txt").string()}}));
    EXPECT_TRUE(asked);
}

// The program decides whether replacing a file is asked (OFN_OVERWRITEPROMPT,
// FOS_OVERWRITEPROMPT); a request from an adapter that sends no options is asked, as always.
TEST_F(QtFileDialogPanelTest, ReplacingAFileIsAskedOnlyWhenTheProgramAsks) {
    // The one difference from the previous test: same folder, same existing name, but the options
    // file switches the prompt off.
    FileDialogOptions quiet;
    quiet.overwritePrompt = false;
    RequestLayout request;
    request.operation = FileDialogRequest::Operation::save;
    request.directory = utf16(folder.path());
    request.name = u"old.txt";
    writeRequest("fd-1.request", request, quiet);
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    bool asked = false;
    whenQuestionShows(dialog, [&](QMessageBox* question) {
        asked = true;
        // If a question did appear, this answer would end it without accepting the file. The test
        // would then fail on its checks instead of hanging in the question's loop.
        question->button(QMessageBox::No)->click();
    });
    QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
    EXPECT_EQ(waitForResponse("fd-1.request"), (Response{1, 0, {(folder / "old.txt").string()}}));
    EXPECT_FALSE(asked);
}

// OFN_CREATEPROMPT: a name of a file that does not exist is taken once the user agrees; saying
// no leaves the dialog open. Without the prompt and without OFN_FILEMUSTEXIST an open dialog
// takes the name as it is.
TEST_F(QtFileDialogPanelTest, ANewFileIsCreatedAfterAskingWhenTheProgramAsks) {
    // `create` asks about a missing file, while `anyName` merely lifts the rule that it must
    // exist. The rows below expect questions from the first and silence from the second.
    FileDialogOptions create;
    create.createPrompt = true;
    FileDialogOptions anyName;
    anyName.fileMustExist = false;
    struct Case {
        const char* name;
        std::uint32_t operation;
        FileDialogOptions options;
        std::vector<QMessageBox::StandardButton> answers;
    };
    const Case cases[] = {
        {"open, no then yes", FileDialogRequest::Operation::open, create, {QMessageBox::No, QMessageBox::Yes}},
        {"save, yes", FileDialogRequest::Operation::save, create, {QMessageBox::Yes}},
        {"open any name, nothing asked", FileDialogRequest::Operation::open, anyName, {}},
    };
    startHost();
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLayout request;
        request.operation = c.operation;
        request.directory = utf16(folder.path());
        const std::string name = "fd-" + std::to_string(++served) + ".request";
        writeRequest(name, request, c.options);
        FileDialogWindow* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        std::vector<std::string> questions;
        // One accept() per expected answer, and at least one when no question is expected. {No,
        // Yes} gives two rounds on the same dialog; an empty list gives a single round.
        for (size_t i = 0; i < std::max<size_t>(c.answers.size(), 1); ++i) {
            // Set again in every round, so the second attempt does not depend on what the dialog
            // left in the field after the refusal.
            nameField(*dialog)->setText(QStringLiteral("新文件.txt"));
            if (i < c.answers.size()) {
                // The answer is copied into the handler because it belongs to this round.
                // `questions` and `c` are captured by reference and outlive the dialog's use of
                // them.
                whenQuestionShows(dialog, [&questions, answer = c.answers[i], &c](QMessageBox* question) {
                    questions.push_back(question->text().toStdString());
                    if (c.operation == FileDialogRequest::Operation::save) {
                        // Looked at by hand: the question whole, over its dialog.
                        testing::processEventsFor(std::chrono::milliseconds(300));
                        const fs::path shot = testing::binaryDir() / "test-screenshots/file_dialog_create_prompt.png";
                        fs::create_directories(shot.parent_path());
                        testing::saveScreenshot(shot);
                    }
                    question->button(answer)->click();
                });
            }
            // The question runs its own event loop inside accept(); it has been answered when
            // accept() returns.
            dialog->accept();
            // After a No, the dialog must still be open and no response written; a response at
            // this point would tell the client that the choice was over.
            if (i < c.answers.size() && c.answers[i] == QMessageBox::No) {
                EXPECT_TRUE(dialog->isVisible()) << "saying no leaves the dialog open";
                EXPECT_FALSE(fs::exists(exchange / (name + ".response")));
            }
        }
        EXPECT_EQ(waitForResponse(name), (Response{1, 0, {(folder / "新文件.txt").string()}}));
        // The number of questions has to match too: zero for the last row, where the loop over the
        // texts has nothing to check.
        EXPECT_EQ(questions.size(), c.answers.size());
        for (const std::string& question : questions) EXPECT_EQ(question, "“新文件.txt”不存在。\n要创建这个文件吗？");
        EXPECT_FALSE(fs::exists(folder / "新文件.txt")) << "creating it is the program's";
    }
}

// The dialog belongs to the client's window that opened it: the window manager keeps it above
// that window, so clicking the (disabled) client cannot bury it.
TEST_F(QtFileDialogPanelTest, TheDialogStaysAboveTheClientsWindow) {
    auto focus = makeWindowFocus(testing::qtDisplayName());
    testing::XTestWindow client(testing::qtDisplayName(), "客户端");
    // Stacking and transient hints mean something only for a window the window manager has taken
    // over.
    ASSERT_TRUE(testing::processEventsUntil([&] { return client.managed(); }));
    FileDialogOptions owned;
    // The options carry the owner as a 32-bit X window id, hence the narrowing.
    owned.ownerWindow = static_cast<std::uint32_t>(client.id());
    writeRequest("fd-1.request", openRequest(), owned);
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    const auto dialogWindow = static_cast<std::uint64_t>(dialog->winId());
    // The dialog names the client as its owner through the transient-for hint, which the window
    // manager uses to keep it on top.
    EXPECT_EQ(client.transientFor(dialogWindow), client.id());

    // The stacking order runs from bottom to top, so a later position is higher. If either window
    // is not listed, the answer is false and the surrounding wait goes on.
    auto above = [&] {
        const auto order = client.stacking();
        const auto d = std::find(order.begin(), order.end(), dialogWindow);
        const auto c = std::find(order.begin(), order.end(), client.id());
        return d != order.end() && c != order.end() && d > c;
    };
    EXPECT_TRUE(testing::processEventsUntil(above));
    // Two attempts to bury the dialog: the client is activated, then clicked inside its own area
    // at (20, 20).
    focus->activate(client.id());
    ASSERT_EQ(testing::xdotool({"mousemove", "--window", std::to_string(client.id()), "20", "20", "click", "1"}), 0);
    // A fixed wait, because the test expects that nothing changes and there is no event to wait
    // for. The window manager gets half a second to do the wrong thing.
    testing::processEventsFor(std::chrono::milliseconds(500));
    EXPECT_TRUE(above()) << "the client, raised and clicked, stays below its dialog";
    dialog->reject();
    ASSERT_TRUE(waitForResponse("fd-1.request"));
}

// An owner window that is not there (closed meanwhile) costs nothing but the hint.
TEST_F(QtFileDialogPanelTest, AnOwnerWindowThatIsGoneIsNoHarm) {
    FileDialogOptions owned;
    // An id that no window on the test server is expected to have, standing for an owner that
    // closed before the dialog opened.
    owned.ownerWindow = 0x7ffffff0;
    writeRequest("fd-1.request", openRequest(), owned);
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->reject();
    // Not accepted, with filter index 2 exactly as requested and no paths: the dialog came up and
    // was cancelled as usual.
    EXPECT_EQ(waitForResponse("fd-1.request"), (Response{0, 2, {}}));
}

TEST_F(QtFileDialogPanelTest, UserCancelAnswersWithTheSelectedFilter) {
    writeRequest("fd-1.request", openRequest());
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    // The user's change of filter is reported even after a cancel: entry 0 comes back as index 1,
    // not the requested 2.
    filterMenu(*dialog)->setCurrentIndex(0);
    dialog->reject();
    EXPECT_EQ(waitForResponse("fd-1.request"), (Response{0, 1, {}}));
    EXPECT_EQ(notes.back(), "Native file panel completed accepted=false");
}

// The client can go away in two ways: its lease stops being renewed or its request file
// disappears. Either must end the dialog with a cancelled response, even while a question is open
// on top of it.
TEST_F(QtFileDialogPanelTest, DialogIsCancelledWhenItsRequesterGoesAway) {
    struct Case {
        const char* name;
        std::function<void(const fs::path& request)> leave;
        bool whileAsking;
    };
    const Case cases[] = {
        {"lease 11 seconds old",
         [](const fs::path& request) {
             fs::path lease = request;
             lease += ".lease";
             // The lease is backdated instead of waiting, so the host sees it as expired on its
             // next check.
             fs::last_write_time(lease, fs::file_time_type::clock::now() - std::chrono::seconds(11));
         },
         false},
        {"request file removed", [](const fs::path& request) { fs::remove(request); }, false},
        // The question's own event loop runs the tick that cancels.
        {"request removed while the dialog asks about replacing a file",
         [](const fs::path& request) { fs::remove(request); }, true},
    };
    startHost();
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RequestLayout request = openRequest();
        // The last row needs a save dialog, since saving over the existing "old.txt" is what
        // brings up the question.
        request.operation = c.whileAsking ? FileDialogRequest::Operation::save : request.operation;
        request.name = u"old.txt";
        const std::string name = "fd-" + std::to_string(++served) + ".request";
        writeRequest(name, request);
        FileDialogWindow* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        if (c.whileAsking) {
            filterMenu(*dialog)->setCurrentIndex(1);
            nameField(*dialog)->setText(QStringLiteral("old.txt"));
            // The handler removes the request and deliberately leaves the question unanswered. It
            // has to be closed by the cancellation, or accept() would stay in the question's loop.
            whenQuestionShows(dialog, [&, request = exchange / name](QMessageBox*) { c.leave(request); });
            QTimer::singleShot(0, dialog, [dialog] { dialog->accept(); });
        } else {
            c.leave(exchange / name);
        }
        // The same answer for every row, including the one where accept() was already under way:
        // the cancel wins and no path is returned.
        EXPECT_EQ(waitForResponse(name), (Response{0, 2, {}}));
        EXPECT_TRUE(testing::processEventsUntil([&] { return host->dialog() == nullptr; }));
        EXPECT_TRUE(testing::processEventsUntil([&] {
            // Looks at all top-level widgets and not just the host's dialog, because a leftover
            // question would be a window of its own.
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (widget->isVisible()) return false;
            return true;
        })) << "the dialog and its question are gone";
    }
}

TEST_F(QtFileDialogPanelTest, StopCancelsTheDialogAndRemovesTheReadyMarker) {
    writeRequest("fd-1.request", openRequest());
    startHost();
    ASSERT_NE(waitForDialog(), nullptr);
    EXPECT_TRUE(fs::exists(exchange / FileDialogExchange::readyMarkerName));
    // Stopping with a dialog open must still answer the client, which would otherwise wait for a
    // response that does not come. The ready marker is removed so that no new request is addressed
    // to this host.
    host->stop();
    EXPECT_EQ(waitForResponse("fd-1.request"), (Response{0, 2, {}}));
    EXPECT_FALSE(fs::exists(exchange / FileDialogExchange::readyMarkerName));
    EXPECT_EQ(host->dialog(), nullptr);
}

TEST_F(QtFileDialogPanelTest, TheReadyMarkerIsRenewedOnEveryPoll) {
    startHost();
    const fs::path marker = exchange / FileDialogExchange::readyMarkerName;
    ASSERT_TRUE(fs::exists(marker));
    // Removing the marker makes its renewal visible: if the host wrote it just once at start, the
    // wait would run out after two seconds.
    fs::remove(marker);
    EXPECT_TRUE(testing::processEventsUntil([&] { return fs::exists(marker); }, std::chrono::seconds(2)));
}

TEST_F(QtFileDialogPanelTest, FocusGoesToTheDialogAndBackToTheClient) {
    auto focus = makeWindowFocus(testing::qtDisplayName());
    testing::XTestWindow client(testing::qtDisplayName(), "客户端");
    ASSERT_TRUE(testing::processEventsUntil([&] { return client.managed(); }));
    focus->activate(client.id());
    // The client must hold the focus before the request is written: the panel remembers the window
    // that is active when the launcher is brought forward and gives the focus back to that one.
    ASSERT_TRUE(testing::processEventsUntil([&] { return focus->activeWindow() == client.id(); }));

    writeRequest("fd-1.request", openRequest());
    startHost();
    FileDialogWindow* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    const auto dialogWindow = static_cast<WindowFocus::WindowId>(dialog->winId());
    // The dialog is compared by its X window id, so this checks the desktop's idea of the active
    // window and not Qt's.
    EXPECT_TRUE(testing::processEventsUntil([&] { return focus->activeWindow() == dialogWindow; }))
        << "active: " << focus->activeWindow().value_or(0);
    dialog->reject();
    // Ending the dialog hands the focus to the remembered window without the test activating the
    // client again.
    EXPECT_TRUE(testing::processEventsUntil([&] { return focus->activeWindow() == client.id(); }))
        << "active: " << focus->activeWindow().value_or(0);
}

TEST(QtFileDialogPanelAlone, CallsEachCompletionExactlyOnce) {
    auto focus = makeWindowFocus(testing::qtDisplayName());
    std::vector<std::string> ended;
    // Makes a completion that adds its own name and outcome to `ended`, so the list shows missing
    // calls, repeated calls and their order.
    auto completion = [&](const char* name) {
        return [&ended, name](const FileDialogPanelResult& result) {
            ended.push_back(std::string(name) + (result.accepted ? " accepted" : " cancelled"));
        };
    };
    FileDialogRequest request;
    {
        QtFileDialogPanel panel(*focus);
        panel.present(request, completion("first"));
        // present() cancels the dialog still shown before it opens the next one, and the first
        // completion runs inside that call. No event loop is needed between this line and the
        // check.
        panel.present(request, completion("second"));
        EXPECT_EQ(ended, std::vector<std::string>{"first cancelled"}) << "a second request ends the first";
        panel.dialog()->reject();
        // With nothing shown any more, cancel() returns at once. A second "second cancelled" in
        // the list would mean that a completion had been run twice.
        panel.cancel();
        panel.dialog();
        EXPECT_EQ(ended, (std::vector<std::string>{"first cancelled", "second cancelled"}));
        // Left open on purpose: the panel's destructor at the end of this block cancels it, and
        // the completion may still use `ended`, which is declared outside the block.
        panel.present(request, completion("third"));
    }
    EXPECT_EQ(ended, (std::vector<std::string>{"first cancelled", "second cancelled", "third cancelled"}))
        << "a panel that goes away cancels its dialog";
}

// Looked at by hand: the titles, the filter titles and the proposed name whole, the Chinese
// glyphs drawn.
TEST_F(QtFileDialogPanelTest, Screenshots) {
    RequestLayout open = openRequest();
    open.title = u"选择要导入的图片文件";
    open.filters = {{u"图片文件", u"*.png;*.jpg"}, {u"", u"*.txt"}, {u"所有文件", u"*.*"}};
    open.filterIndex = 1;
    // Copied after `open` was changed, so it keeps the folder and filter index 1, then replaces
    // the title and filters and proposes a name with full-width brackets.
    RequestLayout save = open;
    save.operation = FileDialogRequest::Operation::save;
    save.title = u"将报告另存为";
    save.name = u"季度报告（终稿）.txt";
    save.filters = {{u"文本文档", u"*.txt"}, {u"", u"*.csv"}};
    struct Case {
        const char* file;
        RequestLayout request;
        bool showMenu;
    };
    // The two requests without a title show which caption the dialog uses when the client gives
    // none, for saving and for choosing a folder.
    RequestLayout untitled;
    untitled.operation = FileDialogRequest::Operation::save;
    untitled.filters = {{u"文本文档", u"*.txt"}};
    RequestLayout folderPicker;
    folderPicker.operation = FileDialogRequest::Operation::folder;
    folderPicker.directory = utf16(folder.path());
    const Case cases[] = {{"file_dialog_open_filters.png", open, true},
                          {"file_dialog_save_name.png", save, false},
                          {"file_dialog_save_untitled.png", untitled, false},
                          {"file_dialog_folder_untitled.png", folderPicker, false}};
    startHost();
    int served = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string name = "fd-" + std::to_string(++served) + ".request";
        writeRequest(name, c.request);
        FileDialogWindow* dialog = waitForDialog();
        ASSERT_NE(dialog, nullptr);
        // The open menu is part of the picture: it is the one place where all the filter titles
        // can be seen together.
        if (c.showMenu) filterMenu(*dialog)->showPopup();
        // Gives the dialog and its popup time to be mapped and painted before the picture is
        // taken.
        testing::processEventsFor(std::chrono::milliseconds(500));
        const fs::path file = testing::binaryDir() / "test-screenshots" / c.file;
        fs::create_directories(file.parent_path());
        testing::saveScreenshot(file);
        EXPECT_TRUE(fs::exists(file));
        // The popup is closed before the dialog is rejected, so that it is not left open over a
        // dialog that is going away.
        if (c.showMenu) filterMenu(*dialog)->hidePopup();
        dialog->reject();
        // Waiting for the response makes sure this dialog is finished before the next request is
        // written; otherwise waitForDialog() could return the old one.
        ASSERT_TRUE(waitForResponse(name));
    }
}

}  // namespace
}  // namespace qelvan
