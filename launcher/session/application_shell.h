#pragma once

#include <string>
#include <vector>

#include "host/file_dialog_panel.h"

namespace qelvan {

// What the application's rules need of the desktop toolkit: the application object's launch
// and termination, modal alerts, the tray icon's menu, the runtime installation window and the
// native file panels. The application layer implements it with Qt; tests answer it by hand.
// Used on the main thread.
class ApplicationShell {
public:
    enum class AlertStyle { informational, warning, critical };

    virtual ~ApplicationShell() = default;

    // The application has run its finish-launching step (the desktop's startup notification
    // is complete).
    virtual bool launchCompleted() const = 0;
    // Lets the pre-launch loop end, so that the application finishes launching.
    virtual void setLaunchReady() = 0;
    // Runs the finish-launching step now, at most once.
    virtual void finishLaunching() = 0;
    // Asks the application to terminate; the delegate's shouldTerminate decides. A request
    // made while the rules are still asking (an alert of theirs is up) is not lost: the rules
    // are asked again once they have answered.
    virtual void terminate() = 0;
    // Terminates without asking the rules (the clean-up of willTerminate still runs).
    virtual void terminateWithoutAsking() = 0;
    // Brings the launcher in front of other applications.
    virtual void activateSelf() = 0;
    // The application's menu (the tray icon's): "显示 "/"退出 " + the display name, and the
    // update command when `withUpdateCommand`.
    virtual void buildMenu(const std::string& displayName, bool withUpdateCommand) = 0;

    // A modal alert; the 0-based index of the button chosen (the first is the default).
    virtual int alert(AlertStyle style, const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) = 0;

    // The runtime installation window (480 by 230, "准备运行环境").
    virtual void showRuntimeWindow(const std::string& heading, const std::string& details) = 0;
    virtual void setRuntimeHeading(const std::string& text) = 0;
    virtual void setRuntimeDetails(const std::string& text) = 0;
    virtual void setRuntimeRetryVisible(bool visible) = 0;
    virtual bool runtimeWindowShown() const = 0;
    virtual void raiseRuntimeWindow() = 0;
    virtual void closeRuntimeWindow() = 0;

    // The native open and save panels the file-dialog host shows its requests in.
    virtual FileDialogPanel& fileDialogPanel() = 0;
};

}  // namespace qelvan
