#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/file_dialog_panel.h"
#include "platform/child_process.h"
#include "support/test_child.h"

// For the tests of our file-dialog adapters on the real engine: a prefix with the shipped
// adapters installed the way the bootstrap installs them, the probe program that calls the
// dialogs, and the host's side played by the launcher's own FileDialogHost.
namespace qelvan::testing {

namespace fs = std::filesystem;

// The DLL override the bootstrap adds when the adapters are in place.
inline constexpr const char* kFileDialogOverrides = "comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n";

// Copies the template prefix to `prefix` and installs build/FileDialogBridge into it with
// FileDialogCompatibility, stopping the prefix's server as the bootstrap's prepare does.
void installFileDialogAdapters(const fs::path& prefix);

// Starts the engine's loader like runWine, with `extra` over the test environment and output
// to `log`, and returns at once.
std::unique_ptr<TestChild> startWine(const fs::path& prefix, const std::vector<std::string>& arguments,
                                     const Environment& extra, const fs::path& log);

// The hexadecimal of `text`'s bytes, as the probe takes its texts.
std::string hexOf(const std::string& text);

// The probe's "key=value" lines.
std::map<std::string, std::string> probeOutput(const std::string& text);

// A panel that answers from a script: each shown panel ends with the next result, after
// `delay` (measured by the wall clock, checked at every finishDue()).
class ScriptedPanel final : public FileDialogPanel {
public:
    struct Answer {
        FileDialogPanelResult result;
        std::chrono::milliseconds delay{0};
    };

    void present(const FileDialogRequest& request, Completion completion) override;
    void cancel() override;
    void bringLauncherForward() override {}
    void returnFocus() override {}

    // Ends the shown panel when its answer is due.
    void finishDue();

    std::vector<Answer> answers;
    std::vector<FileDialogRequest> shown;
    int cancelled = 0;

private:
    std::optional<Completion> pending_;
    std::chrono::steady_clock::time_point due_;
    std::size_t next_ = 0;
};

// Runs `child` to its end (within `limit`), calling `poll` about every 100 ms meanwhile.
// Returns its exit status; throws when it runs longer.
int runPolling(TestChild& child, const std::function<void()>& poll,
               std::chrono::milliseconds limit = std::chrono::seconds(90));

// Writes the whole screen of `display` (":N") to `png`.
void writeScreenshot(const std::string& display, const fs::path& png);

}  // namespace qelvan::testing
