/*
 * Starts a copy of the native window program with the bridge preloaded and watches it from outside
 * through /proc. The constructor prepares environment and output pipe, starts the child and blocks
 * until a whole line arrives or twenty seconds pass. After that just the child handle is kept, and
 * the counters read /proc afresh on each call. Waiting for ticks builds on the sleep count of the
 * bridge's thread, so tests wait for work done rather than for time gone by.
 */
#include "dockbridge/bridged_process.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/linux/posix_files.h"
#include "support/test_support.h"

namespace qelvan::testing {

namespace fs = std::filesystem;

fs::path dockBridgeLibrary() { return binaryDir() / "QelvanStudioDockBridge.so"; }

BridgedProcess::BridgedProcess(const fs::path& directory, const BridgedProcessOptions& options) {
    fs::path executable = directory / options.executableName;
    // Processes started in the same directory under the same name share one copy; copy_file would
    // throw on a file that is there.
    if (!fs::exists(executable)) fs::copy_file(binaryDir() / "x11_window_app", executable);

    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    files::Descriptor readEnd(ends[0]), writeEnd(ends[1]);

    ChildProcessOptions child;
    child.executable = executable;
    child.arguments = options.arguments;
    child.environment = isolatedEnvironment(testHome());
    child.environment["LD_PRELOAD"] = dockBridgeLibrary().string();
    // Named like Wine's loader, it carries a prefix of its own as Wine's processes do: the idle
    // guard of a test running beside this one counts a loader without one as a stranger.
    child.environment["WINEPREFIX"] = (directory / "prefix").string();
    // An absent option leaves the variable as the base environment has it, while an empty string
    // is still set.
    auto set = [&child](const char* name, const std::optional<std::string>& value) {
        if (value) child.environment[name] = *value;
    };
    set("QELVANSTUDIO_DOCK_SESSION", options.session);
    set("QELVANSTUDIO_DOCK_PARENT", options.parent);
    set("QELVANSTUDIO_DOCK_TRACK", options.track);
    set("QELVANSTUDIO_DOCK_ICON", options.icon);
    set("DISPLAY", options.display);
    if (options.helperWindowOnly) child.environment["X11_WINDOW_APP_OVERRIDE_REDIRECT"] = "1";
    child.standardOutput = writeEnd.get();
    // The parent closes its own write end once the child is started. Otherwise a child that died
    // early would leave the pipe open, and the loop would wait out the full twenty seconds.
    child_ = std::make_unique<TestChild>(child);
    ::close(writeEnd.release());

    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answer.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{readEnd.get(), POLLIN, 0};
        // One deadline covers the whole loop. Time run out, an error from poll and the end of the
        // pipe all leave got at 0 and throw.
        int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        char buffer[16];
        ssize_t got = ready > 0 ? ::read(readEnd.get(), buffer, sizeof buffer) : 0;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("the window program did not report ready: " + executable.string());
        answer.append(buffer, static_cast<size_t>(got));
    }
}

int BridgedProcess::threadCount() const {
    int count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid()) + "/task", error);
         !error && it != fs::directory_iterator(); it.increment(error))
        ++count;
    return count;
}

int BridgedProcess::socketCount() const {
    int count = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid()) + "/fd", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        std::error_code linkError;
        // A socket's link reads like socket:[12345]. A descriptor closed since the listing yields
        // an empty path and is not counted.
        if (fs::read_symlink(it->path(), linkError).string().rfind("socket:", 0) == 0) ++count;
    }
    return count;
}

std::optional<long> BridgedProcess::bridgeThreadSleeps() const {
    std::error_code error;
    for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid()) + "/task", error);
         !error && it != fs::directory_iterator(); it.increment(error)) {
        // The main thread's directory carries the pid itself; the first other thread found is
        // taken for the bridge's.
        if (it->path().filename() == std::to_string(pid())) continue;
        std::ifstream status(it->path() / "status");
        std::string line;
        while (std::getline(status, line)) {
            // The match has to be at the start, since nonvoluntary_ctxt_switches: contains the
            // same text.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return std::nullopt;
}

// With 57 sleeps at the call and ticks 4, the wait ends at 61. No bridge thread at the start gives
// false at once; one that ends too early gives false after the limit.
bool BridgedProcess::waitForTicks(int ticks, std::chrono::milliseconds limit) const {
    auto start = bridgeThreadSleeps();
    if (!start) return false;
    return eventually(
        [&] {
            auto now = bridgeThreadSleeps();
            return now && *now >= *start + ticks;
        },
        limit);
}

}  // namespace qelvan::testing
