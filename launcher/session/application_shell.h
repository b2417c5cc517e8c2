#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qelvan {

// What the application delegate needs from the desktop toolkit: the application object, modal
// alerts, the runtime installation window, the other applications and the native file panels.
// The application layer implements it with Qt; tests answer it by hand. Used on the main thread.
class ApplicationShell {
public:
    enum class AlertStyle { informational, warning, critical };

    // The file-dialog host while it runs.
    class FileDialogs {
    public:
        virtual ~FileDialogs() = default;
        // A native panel is shown for a request.
        virtual bool panelShown() const = 0;
        virtual void stop() = 0;
    };

    virtual ~ApplicationShell() = default;

    // The application has run its finish-launching step (the desktop's startup notification
    // is complete).
    virtual bool launchCompleted() const = 0;
    // Lets the pre-launch loop end, so that the application finishes launching.
    virtual void setLaunchReady() = 0;
    // Runs the finish-launching step now, at most once.
    virtual void finishLaunching() = 0;
    // Asks the application to terminate; the delegate's shouldTerminate decides.
    virtual void terminate() = 0;
    // Brings the launcher in front of other applications.
    virtual void activateSelf() = 0;
    // The application's menu (the tray icon's): "显示 "/"退出 " + the display name, and the
    // update command when `withUpdateCommand`.
    virtual void buildMenu(const std::string& displayName, bool withUpdateCommand) = 0;

    // A modal alert; the 0-based index of the button chosen (the first is the default).
    virtual int alert(AlertStyle style, const std::string& message, const std::string& informative,
                      const std::vector<std::string>& buttons) = 0;

    // Another process's application: whether it has one (a managed top-level window), and
    // the requests the launcher forwards to it. Each answers whether the desktop accepted.
    virtual bool hasApplication(std::int32_t pid) = 0;
    virtual bool activate(std::int32_t pid) = 0;
    virtual bool requestQuit(std::int32_t pid) = 0;

    // The runtime installation window (480 by 230, "准备运行环境").
    virtual void showRuntimeWindow(const std::string& heading, const std::string& details) = 0;
    virtual void setRuntimeHeading(const std::string& text) = 0;
    virtual void setRuntimeDetails(const std::string& text) = 0;
    virtual void setRuntimeRetryVisible(bool visible) = 0;
    virtual bool runtimeWindowShown() const = 0;
    virtual void raiseRuntimeWindow() = 0;
    virtual void closeRuntimeWindow() = 0;
    // Starts the installation of the x86-64 runtime; `done` gets the error text of a failed
    // start (absent on success), on any thread.
    virtual void openRuntimeInstaller(std::function<void(std::optional<std::string> error)> done) = 0;

    // Starts the file-dialog host on `directory`, its notes going to `note`.
    virtual std::unique_ptr<FileDialogs> startFileDialogs(const std::filesystem::path& directory,
                                                          std::function<void(const std::string&)> note) = 0;
};

}  // namespace qelvan
