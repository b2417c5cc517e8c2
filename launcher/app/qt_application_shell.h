#pragma once

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>

#include "app/qt_file_dialog_panel.h"
#include "app/runtime_window.h"
#include "platform/window_focus.h"
#include "session/application_shell.h"

class QMenu;
class QWidget;
class QSystemTrayIcon;

namespace qelvan {

class DockApplicationDelegate;

// The toolkit the application delegate talks to, in Qt Widgets: message boxes for alerts, a
// tray icon with the application's menu standing in for the dock icon (a click on it is the
// dock click), the runtime installation window and Qt's file dialogs as the file-dialog host's
// panels. Main thread only; a QApplication must exist.
class QtApplicationShell final : public QObject, public ApplicationShell {
    Q_OBJECT
public:
    struct Options {
        // The tray icon's image (the bundle's Resources/AppIcon.png).
        std::filesystem::path icon;
        // Called once, by the finish-launching step (the delegate's didFinishLaunching).
        std::function<void()> didFinishLaunching;
    };

    // `focus` (the desktop's, for the file panels and the activation) must outlive the shell.
    QtApplicationShell(Options options, WindowFocus& focus);
    ~QtApplicationShell() override;

    // The delegate the menu, the tray, the runtime window and terminate() answer to.
    void setDelegate(std::weak_ptr<DockApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

    bool launchReady() const { return launchReady_; }
    // terminate() was answered "now": the application is ending.
    bool terminated() const { return terminated_; }

    // For tests and the demo.
    QSystemTrayIcon* trayIcon() const { return tray_; }
    QMenu* menu() const { return menu_; }
    RuntimeWindow* runtimeWindow() const { return runtimeWindow_; }

    bool launchCompleted() const override { return launchCompleted_; }
    void setLaunchReady() override { launchReady_ = true; }
    void finishLaunching() override;
    void terminate() override;
    void terminateWithoutAsking() override;
    void activateSelf() override;
    void buildMenu(const std::string& displayName, bool withUpdateCommand) override;
    int alert(AlertStyle style, const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override;
    void showRuntimeWindow(const std::string& heading, const std::string& details) override;
    void setRuntimeHeading(const std::string& text) override;
    void setRuntimeDetails(const std::string& text) override;
    void setRuntimeRetryVisible(bool visible) override;
    bool runtimeWindowShown() const override;
    void raiseRuntimeWindow() override;
    void closeRuntimeWindow() override;
    FileDialogPanel& fileDialogPanel() override { return panel_; }
    // The file dialog on the screen, else null.
    FileDialogWindow* fileDialog() const { return panel_.dialog(); }

private:
    std::shared_ptr<DockApplicationDelegate> delegate() const { return delegate_.lock(); }
    // The termination itself: the delegate's clean-up, then every loop ends.
    void end();

    // Asks the window manager to activate `window` once it is on the screen, when an activation
    // is waiting for a window.
    void activateWhenShown(QWidget& window);

    Options options_;
    WindowFocus& focus_;
    // activateSelf() came while the application had no window: the next one it shows is
    // activated, as an application brought to the front shows its next window in front.
    bool activateNextWindow_ = false;
    std::weak_ptr<DockApplicationDelegate> delegate_;
    // The alerts' window title.
    QString displayName_;
    bool launchReady_ = false;
    bool launchCompleted_ = false;
    bool terminating_ = false;
    bool askAgain_ = false;
    bool terminated_ = false;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    QPointer<RuntimeWindow> runtimeWindow_;
    QtFileDialogPanel panel_;
};

}  // namespace qelvan
