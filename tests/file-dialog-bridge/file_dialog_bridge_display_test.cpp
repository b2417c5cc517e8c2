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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/file_dialog_exchange.h"
#include "host/file_dialog_host.h"
#include "host/file_dialog_request.h"
#include "support/file_dialog_bridge_fixture.h"
#include "support/test_support.h"
#include "support/desktop_session.h"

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
    }
    void TearDown() override {
        probe.reset();
        stopWineServer(prefix);
    }

    // Starts the probe's open dialog (or `command`), waits for Wine's dialog window while
    // `serve` runs, shows it in a screenshot named `shot`, closes it with Escape and returns the
    // probe's output.
    std::string wineDialogAppears(const std::string& shot, const std::function<void()>& serve,
                                  std::vector<std::string> command = {}) {
        const fs::path log = dir / "probe.log";
        if (command.empty()) command = {windowsProgram("file_dialog_probe").string(), "open-w", "1", hexOf("")};
        probe = startWine(prefix, command,
                          {{"WINEDLLOVERRIDES", kFileDialogOverrides},
                           {"QELVANSTUDIO_DOCK_SESSION", session.path().string()},
                           {"DISPLAY", desktop.name()}},
                          log);
        std::string window;
        const auto deadline = Clock::now() + std::chrono::seconds(40);
        while (window.empty() && Clock::now() < deadline && probe->isRunning()) {
            serve();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::string found = runOnDisplay(desktop.name(), "/usr/bin/xdotool",
                                             {"search", "--onlyvisible", "--pid", std::to_string(probe->pid()), "--name", "."},
                                             dir.path());
            window = found.substr(0, found.find('\n'));
        }
        EXPECT_FALSE(window.empty()) << "no dialog window of Wine appeared; the probe said: " << readText(log);
        if (window.empty()) return readText(log);
        title = runOnDisplay(desktop.name(), "/usr/bin/xdotool", {"getwindowname", window}, dir.path());
        // Let Wine finish drawing the list and the buttons before the picture.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        fs::create_directories(binaryDir() / "screenshots");
        desktop.saveScreenshot(binaryDir() / "screenshots" / shot);
        runOnDisplay(desktop.name(), "/usr/bin/xdotool", {"windowactivate", "--sync", window, "key", "--clearmodifiers", "Escape"},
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
    DesktopSession desktop{testHome()};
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

// A host that writes its ready marker and serves nothing, beside the active marker an adapter
// that was killed left: the marker must not hold the dialog waiting for ever. Once the host
// has not taken the request up for 10 seconds, Wine's dialog answers.
TEST_F(FileDialogBridgeDisplay, AStaleActiveMarkerDoesNotHoldTheDialog) {
    writeText(session / "fd-00000000-killed.request.active", std::string(1, FileDialogExchange::markerByte));
    const auto ready = [&] {
        writeText(session / std::string(FileDialogExchange::readyMarkerName), std::string(1, FileDialogExchange::markerByte));
    };
    const std::string output = wineDialogAppears("file-dialog-stale-marker.png", ready);
    const auto values = probeOutput(output);
    EXPECT_EQ(values.count("result") ? values.at("result") : "", "0") << output;
}

// The COM open dialog: with a custom check button (the program reads what the user ticks) the
// dialog is Wine's, made from everything the program set on ours; without any host, the object
// is Wine's from the start. Either way Show answers as Wine's dialog does.
TEST_F(FileDialogBridgeDisplay, TheComDialogIsWinesWhenThePanelCannotServeIt) {
    struct Case {
        const char* shot;
        std::string mode;
        bool host;
        const char* module;
    };
    const Case cases[] = {{"item-dialog-check-button.png", "check-button", true, "adapter"},
                          {"item-dialog-no-host.png", "open-multi", false, "wine"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shot);
        ScriptedPanel panel;
        std::optional<FileDialogHost> host;
        if (c.host)
            host.emplace(session.path(), [](const std::string&) {}, hostFiles(), panel,
                         [] { return std::chrono::system_clock::now(); });
        const std::string output = wineDialogAppears(
            c.shot,
            [&] {
                if (host) host->tick();
            },
            {windowsProgram("item_dialog_probe").string(), c.mode});
        const auto values = probeOutput(output);
        EXPECT_EQ(values.count("module") ? values.at("module") : "", c.module) << output;
        EXPECT_EQ(values.count("hr") ? values.at("hr") : "", "800704c7") << output;
        EXPECT_TRUE(panel.shown.empty()) << "no panel for a dialog Wine shows";
        EXPECT_EQ(exchangeFiles(), std::vector<std::string>{});
        if (host) host->stop();
        stopWineServer(prefix);
    }
}

}  // namespace
}  // namespace qelvan
