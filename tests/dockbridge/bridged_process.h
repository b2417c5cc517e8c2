#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "support/test_child.h"

namespace qelvan::testing {

// The dock bridge library the build made.
std::filesystem::path dockBridgeLibrary();

// What a bridged process is started with: the session variables (absent when empty), the
// name its executable is copied to, its arguments and display.
struct BridgedProcessOptions {
    std::string executableName = "wine64";
    std::vector<std::string> arguments;
    std::optional<std::string> session;
    std::optional<std::string> parent;
    std::optional<std::string> track = "1";
    std::optional<std::string> icon;
    std::optional<std::string> display;
    // The program's window is override-redirect, a helper no window manager sees.
    bool helperWindowOnly = false;
};

// The native window program (tests/native/x11_window_app.c) copied into `directory` under the
// executable name of the options, and started there with the dock bridge preloaded: the way
// the launcher starts a Wine process. The constructor returns once the program reports that
// its window is on the server (or that it runs, without a display).
class BridgedProcess {
public:
    BridgedProcess(const std::filesystem::path& directory, const BridgedProcessOptions& options);

    pid_t pid() const { return child_->pid(); }
    bool isRunning() { return child_->isRunning(); }
    // Threads of the process (/proc/PID/task).
    int threadCount() const;
    // Sockets it holds: its own X connection, and the bridge's when the bridge has one.
    int socketCount() const;
    // Times the bridge's thread (the one that is not the main thread) has gone to sleep; each
    // tick waits once. Absent when there is no such thread.
    std::optional<long> bridgeThreadSleeps() const;
    // Waits until the bridge's thread has slept `ticks` more times: that many ticks have run.
    bool waitForTicks(int ticks, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

private:
    std::unique_ptr<TestChild> child_;
};

}  // namespace qelvan::testing
