// What the adapters leave to Wine: with no launcher answering (no ready marker) or a request
// the launcher rejects, the client's dialog is Wine's own. On a private X server with a window
// manager, Wine's open dialog must appear for the probe program; the test takes a screenshot
// (build/screenshots/), closes the dialog with Escape and checks the program saw a cancelled
// dialog and nothing of the exchange was left behind.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/file_dialog_exchange.h"
#include "host/file_dialog_request.h"
#include "support/file_dialog_bridge_fixture.h"
#include "support/test_support.h"
#include "support/xvfb_display.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;
using Clock = std::chrono::steady_clock;

// Runs a helper program on the display and returns its standard output.
std::string runOnDisplay(const std::string& display, const std::string& program, const std::vector<std::string>& arguments,
                         const fs::path& scratch) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = arguments;
    options.environment = isolatedEnvironment(testHome());
    options.environment["DISPLAY"] = display;
    const fs::path out = scratch / "helper.out";
    fs::remove(out);
    const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    options.standardOutput = fd;
    TestChild child(options);
    ::close(fd);
    child.waitUntilExit(std::chrono::seconds(20));
    return readText(out);
}

class FileDialogBridgeDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        installFileDialogAdapters(prefix);
        ChildProcessOptions options;
        options.executable = "/usr/bin/openbox";
        options.environment = isolatedEnvironment(testHome());
        options.environment["DISPLAY"] = display.name();
        options.nullOutput = true;
        windowManager = std::make_unique<TestChild>(options);
    }
    void TearDown() override {
        probe.reset();
        stopWineServer(prefix);
        windowManager.reset();
    }

    // Starts the probe's open dialog, waits for Wine's dialog window while `serve` runs, shows
    // it in a screenshot named `shot`, closes it with Escape and returns the probe's output.
    std::string wineDialogAppears(const std::string& shot, const std::function<void()>& serve) {
        const fs::path log = dir / "probe.log";
        probe = startWine(prefix, {windowsProgram("file_dialog_probe").string(), "open-w", "1", hexOf("")},
                          {{"WINEDLLOVERRIDES", kFileDialogOverrides},
                           {"QELVANSTUDIO_DOCK_SESSION", session.path().string()},
                           {"DISPLAY", display.name()}},
                          log);
        std::string window;
        const auto deadline = Clock::now() + std::chrono::seconds(40);
        while (window.empty() && Clock::now() < deadline && probe->isRunning()) {
            serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string found = runOnDisplay(display.name(), "/usr/bin/xdotool",
                                             {"search", "--onlyvisible", "--pid", std::to_string(probe->pid()), "--name", "."},
                                             dir.path());
            window = found.substr(0, found.find('\n'));
        }
        EXPECT_FALSE(window.empty()) << "no dialog window of Wine appeared; the probe said: " << readText(log);
        if (window.empty()) return readText(log);
        title = runOnDisplay(display.name(), "/usr/bin/xdotool", {"getwindowname", window}, dir.path());
        // Let Wine finish drawing the list and the buttons before the picture.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        fs::create_directories(binaryDir() / "screenshots");
        writeScreenshot(display.name(), binaryDir() / "screenshots" / shot);
        runOnDisplay(display.name(), "/usr/bin/xdotool", {"windowactivate", "--sync", window, "key", "--clearmodifiers", "Escape"},
                     dir.path());
        EXPECT_EQ(runPolling(*probe, serve, std::chrono::seconds(20)), 0);
        return readText(log);
    }

    std::vector<std::string> exchangeFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(session.path()))
            if (entry.path().filename().string().starts_with("fd-")) names.push_back(entry.path().filename());
        return names;
    }

    TempDir dir;
    fs::path prefix = dir / "prefix";
    TempDir session;
    XvfbDisplay display;
    std::unique_ptr<TestChild> windowManager;
    std::unique_ptr<TestChild> probe;
    std::string title;
};

TEST_F(FileDialogBridgeDisplay, WithoutAReadyMarkerWineShowsItsOwnDialog) {
    const std::string output = wineDialogAppears("file-dialog-no-host.png", [] {});
    const auto values = probeOutput(output);
    EXPECT_EQ(values.count("result") ? values.at("result") : "", "0") << output;
    EXPECT_EQ(values.count("error") ? values.at("error") : "", "0") << output;
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(exchangeFiles(), std::vector<std::string>{}) << "no request without a host";
}

// A host that rejects every request, as the launcher does with one it cannot parse.
TEST_F(FileDialogBridgeDisplay, ARejectedRequestFallsThroughToWinesDialog) {
    int rejected = 0;
    auto rejectingHost = [&] {
        writeText(session / std::string(FileDialogExchange::readyMarkerName), std::string(1, FileDialogExchange::markerByte));
        for (const auto& entry : fs::directory_iterator(session.path())) {
            const std::string name = entry.path().filename();
            if (!FileDialogExchange::isRequestFileName(name)) continue;
            // Replaced atomically, as the host writes its responses.
            writeText(session / "rejecting.tmp", FileDialogRequest::response(FileDialogRequest::Status::rejected, 0, {}));
            fs::rename(session / "rejecting.tmp", session / (name + ".response"));
            fs::remove(entry.path());
            ++rejected;
        }
    };
    const std::string output = wineDialogAppears("file-dialog-rejected.png", rejectingHost);
    EXPECT_EQ(rejected, 1);
    const auto values = probeOutput(output);
    EXPECT_EQ(values.count("result") ? values.at("result") : "", "0") << output;
    EXPECT_EQ(exchangeFiles(), std::vector<std::string>{}) << "the adapter cleared its files";
}

}  // namespace
}  // namespace qelvan
