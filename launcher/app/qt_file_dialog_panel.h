#pragma once

#include <QPointer>

#include <optional>
#include <vector>

#include "app/file_dialog_window.h"
#include "host/file_dialog_panel.h"
#include "platform/window_focus.h"

namespace qelvan {

// The file-dialog host's panel: Qt's own file dialog, shown without a modal session, one at a
// time. Main thread only; a QApplication must exist.
class QtFileDialogPanel final : public FileDialogPanel {
public:
    // `focus` must outlive the panel.
    explicit QtFileDialogPanel(WindowFocus& focus);
    // Cancels a dialog still shown (its completion runs) and deletes the dialogs.
    ~QtFileDialogPanel() override;
    QtFileDialogPanel(const QtFileDialogPanel&) = delete;
    QtFileDialogPanel& operator=(const QtFileDialogPanel&) = delete;

    void present(const FileDialogRequest& request, Completion completion) override;
    void cancel() override;
    void bringLauncherForward() override;
    void returnFocus() override;

    // The dialog being shown, else null.
    FileDialogWindow* dialog() const { return shown_; }

private:
    void finish(FileDialogWindow* dialog, int result);
    void raiseShown();
    void deleteFinishedDialogs();

    WindowFocus& focus_;
    QPointer<FileDialogWindow> shown_;
    Completion completion_;
    // Dialogs that have ended and wait to be deleted (see deleteFinishedDialogs).
    std::vector<QPointer<FileDialogWindow>> finished_;
    // The window that had the focus when the launcher was brought forward.
    std::optional<WindowFocus::WindowId> previous_;
};

}  // namespace qelvan
