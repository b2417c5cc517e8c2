#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/module_hooks.h"
#include "host/file_dialog_panel.h"
#include "host/file_dialog_request.h"
#include "platform/file_system.h"

namespace qelvan {

// Answers the Windows-side adapters' file-dialog requests in the exchange directory with
// native panels, one request at a time. The caller owns the timer: it calls tick() every
// FileDialogExchange::pollIntervalSeconds on the main thread and stop() at termination.
// Nothing here fails outward: file errors are ignored and unusable requests skipped.
class FileDialogHost {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    // Runs one tick at once, so the ready marker appears without waiting for the timer.
    // `files`, `panel` and `clock` must outlive the host.
    FileDialogHost(std::filesystem::path directory, Note note, FileSystem& files,
                   FileDialogPanel& panel, WallClock clock);
    ~FileDialogHost();
    FileDialogHost(const FileDialogHost&) = delete;
    FileDialogHost& operator=(const FileDialogHost&) = delete;

    // One poll: rewrites the ready marker, then either watches the request being served
    // (cancelling its panel once the request file or its lease is gone or old) or removes the
    // active markers no live request owns and takes up the first usable request in name order
    // (with its options file, when there is one), answering unparsable ones as rejected on the
    // way. Does nothing after stop().
    void tick();

    // Ends polling, cancels a shown panel (which answers its request as cancelled) and
    // removes the ready marker.
    void stop();

    // The panel while one is shown for a request, else null.
    const FileDialogPanel* panel() const { return request_ ? &panel_ : nullptr; }
    // The request file being served.
    const std::optional<std::filesystem::path>& activeRequest() const { return activeRequest_; }
    // The parsed request being served.
    const std::optional<FileDialogRequest>& request() const { return request_; }

private:
    bool recentRegularFile(const std::filesystem::path& file, double maximumAgeSeconds);
    // Serves one candidate; true when it was taken up and the tick is over.
    bool takeUp(const std::filesystem::path& file);
    // The options file beside `request`, when there is a readable one.
    std::optional<FileDialogOptions> optionsOf(const std::filesystem::path& request);
    // Removes the active markers among `names` that no live request owns.
    void removeStaleActiveMarkers(const std::vector<std::string>& names);
    void present(const std::filesystem::path& file, const FileDialogRequest& request);
    void complete(std::uint64_t generation, const FileDialogPanelResult& result);
    void writeIgnoringErrors(const std::filesystem::path& file, std::string_view bytes);
    void removeIgnoringErrors(const std::filesystem::path& file);

    const std::filesystem::path directory_;
    const Note note_;
    FileSystem& files_;
    FileDialogPanel& panel_;
    const WallClock clock_;

    bool stopped_ = false;
    std::optional<std::filesystem::path> activeRequest_;
    std::optional<FileDialogRequest> request_;
    // Tells a completion which panel it belongs to, so a late or repeated one is ignored.
    std::uint64_t generation_ = 0;
    // Completions hold this weakly: one that runs after the host is gone does nothing.
    std::shared_ptr<FileDialogHost*> self_;
};

}  // namespace qelvan
