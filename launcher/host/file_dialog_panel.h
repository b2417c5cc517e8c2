#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/file_dialog_request.h"

namespace qelvan {

// How a native panel ended.
struct FileDialogPanelResult {
    // The user confirmed the panel.
    bool accepted = false;
    // Absolute host paths of what was chosen: every chosen item of an open panel, the one of
    // a save panel, or none.
    std::vector<std::string> paths;
    // 0-based position of the filter selected in the panel's filter menu when it ended;
    // absent when the panel had no filter menu.
    std::optional<std::uint32_t> selectedFilter;
};

// The native open/save panel the file-dialog host shows for a request, with the focus
// changes around it. The application layer implements it with its toolkit; the host only
// decides when a panel is shown, cancelled and answered.
class FileDialogPanel {
public:
    using Completion = std::function<void(const FileDialogPanelResult&)>;

    virtual ~FileDialogPanel() = default;

    // Shows a panel configured from `request` without a modal session and returns at once.
    // `completion` is called exactly once on the main thread when the panel ends, whether the
    // user ended it or cancel() did; it may be called from inside cancel().
    virtual void present(const FileDialogRequest& request, Completion completion) = 0;
    // Ends the shown panel as if the user had cancelled it.
    virtual void cancel() = 0;

    // Remembers the application in front at this moment, then brings the launcher forward
    // ahead of other applications.
    virtual void bringLauncherForward() = 0;
    // Activates the application remembered by bringLauncherForward, if any, and forgets it.
    virtual void returnFocus() = 0;
};

}  // namespace qelvan
