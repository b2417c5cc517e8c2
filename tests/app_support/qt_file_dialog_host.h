#pragma once

#include <filesystem>
#include <memory>

#include "app/file_dialog_window.h"
#include "app/qt_file_dialog_panel.h"
#include "app/qt_main_thread.h"
#include "base/module_hooks.h"
#include "host/file_dialog_host.h"
#include "platform/window_focus.h"

namespace qelvan::testing {

// The file-dialog host as the application runs it, for the panel's display tests: Qt's dialogs
// as its panels, the test display's focus, a tick on Qt's main thread every poll interval.
class QtFileDialogHost {
public:
    // Starts at once on `directory` (the first tick runs here).
    QtFileDialogHost(const std::filesystem::path& directory, Note note);
    ~QtFileDialogHost();

    // Ends polling, cancels a shown dialog and removes the ready marker.
    void stop();
    // The dialog being shown, else null.
    FileDialogWindow* dialog() const { return panel_.dialog(); }

private:
    std::unique_ptr<WindowFocus> focus_;
    QtFileDialogPanel panel_;
    FileDialogHost host_;
    QtMainThread main_;
    std::unique_ptr<MainThread::Timer> timer_;
};

}  // namespace qelvan::testing
