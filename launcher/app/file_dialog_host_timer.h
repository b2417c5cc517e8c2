#pragma once

#include <QTimer>

#include <filesystem>
#include <memory>

#include "app/file_dialog_window.h"
#include "app/qt_file_dialog_panel.h"
#include "base/module_hooks.h"
#include "host/file_dialog_host.h"
#include "platform/file_system.h"
#include "platform/window_focus.h"

namespace qelvan {

// The file-dialog host running on the application's event loop: Qt's dialogs as its panels,
// the desktop's focus through the display named by DISPLAY, and a tick every poll interval.
// Main thread only; a QApplication must exist.
class FileDialogHostTimer {
public:
    // Starts at once on the exchange (Dock session) directory: the first tick runs in the
    // constructor. `note` writes a line to the launch log.
    FileDialogHostTimer(std::filesystem::path directory, Note note);
    // For tests: the given focus instead of the display's.
    FileDialogHostTimer(std::filesystem::path directory, Note note, std::unique_ptr<WindowFocus> focus);
    // Stops, like stop().
    ~FileDialogHostTimer();
    FileDialogHostTimer(const FileDialogHostTimer&) = delete;
    FileDialogHostTimer& operator=(const FileDialogHostTimer&) = delete;

    // Ends polling, cancels a shown dialog (answered as cancelled) and removes the ready marker.
    void stop();

    // The panel while a dialog is shown for a request, else null: the application asks before
    // it brings the client forward.
    const FileDialogPanel* panel() const { return host_.panel(); }
    // The dialog being shown, else null.
    FileDialogWindow* dialog() const { return panel_.dialog(); }

private:
    std::unique_ptr<FileSystem> files_;
    std::unique_ptr<WindowFocus> focus_;
    QtFileDialogPanel panel_;
    FileDialogHost host_;
    QTimer timer_;
};

}  // namespace qelvan
