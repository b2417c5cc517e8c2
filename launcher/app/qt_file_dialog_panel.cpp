#include "app/qt_file_dialog_panel.h"

#include <QDialog>
#include <QMenu>
#include <QThread>

#include <utility>

#include "app/file_dialog_window.h"

namespace qelvan {

QtFileDialogPanel::QtFileDialogPanel(WindowFocus& focus) : focus_(focus) {}

QtFileDialogPanel::~QtFileDialogPanel() {
    cancel();
    for (const auto& dialog : finished_) delete dialog.data();
}

void QtFileDialogPanel::present(const FileDialogRequest& request, Completion completion) {
    deleteFinishedDialogs();
    // One panel at a time: a request that comes while one is shown ends that one first.
    cancel();
    auto* dialog = new FileDialogWindow(request);
    shown_ = dialog;
    completion_ = std::move(completion);
    QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog](int result) { finish(dialog, result); });
    // Without a parent the window modality open() asks for blocks nothing: the client's other
    // windows and the launcher's stay usable, as with the client's own dialogs under Wine.
    dialog->open();
    raiseShown();
}

void QtFileDialogPanel::cancel() {
    FileDialogWindow* dialog = shown_;
    if (dialog == nullptr) return;
    // A question the dialog asks (replace an existing file?) or a context menu runs an event
    // loop of its own inside the dialog; it ends with the dialog, without an answer.
    for (QDialog* question : dialog->findChildren<QDialog*>())
        if (question->isVisible()) question->reject();
    for (QMenu* menu : dialog->findChildren<QMenu*>())
        if (menu->isVisible()) menu->close();
    dialog->reject();
}

void QtFileDialogPanel::finish(FileDialogWindow* dialog, int result) {
    // A dialog reports once; a second finish (an accept that went on after a cancel) is ignored.
    if (dialog != shown_ || !completion_) return;
    FileDialogPanelResult outcome;
    outcome.accepted = result == QDialog::Accepted;
    if (outcome.accepted) outcome.paths = dialog->chosenPaths();
    outcome.selectedFilter = dialog->selectedFilter();
    shown_ = nullptr;
    finished_.emplace_back(dialog);
    Completion completion = std::exchange(completion_, nullptr);
    completion(outcome);
}

// A finished dialog may still have its own frames on the stack: finish() runs inside its
// accept() or reject(), or inside the event loop of a question it asked. Such a dialog is
// deleted only once no event loop runs above the application's own, and then through the
// event loop, after every frame of it has returned.
void QtFileDialogPanel::deleteFinishedDialogs() {
    if (QThread::currentThread()->loopLevel() > 1) return;
    for (const auto& dialog : finished_)
        if (dialog) dialog->deleteLater();
    finished_.clear();
}

void QtFileDialogPanel::bringLauncherForward() {
    previous_ = focus_.activeWindow();
    raiseShown();
}

void QtFileDialogPanel::raiseShown() {
    FileDialogWindow* dialog = shown_;
    if (dialog == nullptr) return;
    dialog->raise();
    dialog->activateWindow();
}

void QtFileDialogPanel::returnFocus() {
    deleteFinishedDialogs();
    if (auto previous = std::exchange(previous_, std::nullopt)) focus_.activate(*previous);
}

}  // namespace qelvan
