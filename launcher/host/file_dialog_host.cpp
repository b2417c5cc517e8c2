#include "host/file_dialog_host.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "host/file_dialog_exchange.h"

namespace qelvan {

namespace fs = std::filesystem;
namespace exchange = FileDialogExchange;

namespace {

// The adapter's own session files: nobody else needs to read them.
constexpr unsigned exchangeFileMode = 0600;

// The request's name with one more extension, as each file of a request is named.
fs::path besideRequest(const fs::path& request, std::string_view extension) {
    fs::path result = request;
    result += ".";
    result += std::string(extension);
    return result;
}

const std::string marker(1, exchange::markerByte);

}  // namespace

FileDialogHost::FileDialogHost(fs::path directory, Note note, FileSystem& files, FileDialogPanel& panel,
                               WallClock clock)
    : directory_(std::move(directory)),
      note_(std::move(note)),
      files_(files),
      panel_(panel),
      clock_(std::move(clock)),
      self_(std::make_shared<FileDialogHost*>(this)) {
    tick();
}

FileDialogHost::~FileDialogHost() = default;

void FileDialogHost::tick() {
    if (stopped_) return;
    writeIgnoringErrors(directory_ / exchange::readyMarkerName, marker);

    if (activeRequest_) {
        bool requesterAlive = false;
        try {
            requesterAlive = files_.exists(*activeRequest_) &&
                             recentRegularFile(besideRequest(*activeRequest_, exchange::leaseExtension),
                                               exchange::leaseMaximumAgeSeconds);
        } catch (const Error&) {
        }
        if (!requesterAlive && request_) panel_.cancel();
        return;
    }

    std::vector<std::string> names;
    try {
        names = files_.directoryNames(directory_);
    } catch (const Error&) {
        return;
    }
    removeStaleActiveMarkers(names);
    std::erase_if(names, [](const std::string& name) { return !exchange::isRequestFileName(name); });
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (takeUp(directory_ / name)) return;
    }
}

bool FileDialogHost::takeUp(const fs::path& file) {
    if (!recentRegularFile(file, exchange::requestMaximumAgeSeconds) ||
        !recentRegularFile(besideRequest(file, exchange::leaseExtension), exchange::leaseMaximumAgeSeconds))
        return false;

    files::Bytes bytes;
    try {
        auto status = files_.statusOf(file);
        if (!status || status->size > FileDialogRequest::maximumSize) return false;
        // Read without following a link, so a link swapped in after the checks is not read;
        // the size is checked again on what was actually read.
        auto read = files_.readRegularFile(file);
        if (!read.bytes || read.bytes->size() > FileDialogRequest::maximumSize) return false;
        bytes = std::move(*read.bytes);
    } catch (const Error&) {
        return false;
    }

    std::optional<FileDialogRequest> request;
    try {
        request.emplace(bytes);
    } catch (const Error&) {
        if (note_) note_("Native file panel rejected an unsupported request");
        writeIgnoringErrors(besideRequest(file, exchange::responseExtension),
                            FileDialogRequest::response(FileDialogRequest::Status::rejected, 0, {}));
        removeIgnoringErrors(file);
        return false;
    }
    if (auto options = optionsOf(file)) request->options = *options;
    present(file, *request);
    return true;
}

std::optional<FileDialogOptions> FileDialogHost::optionsOf(const fs::path& request) {
    // Written before the request, so it is there when the request is. One that cannot be read
    // leaves the request as an adapter without options sends it: the panel asks too much
    // rather than too little (it still asks before replacing a file).
    const fs::path file = besideRequest(request, exchange::optionsExtension);
    try {
        auto status = files_.statusOf(file);
        if (!status || status->kind != files::FileKind::regular || status->size > FileDialogOptions::maximumSize)
            return std::nullopt;
        auto read = files_.readRegularFile(file);
        if (!read.bytes) return std::nullopt;
        return FileDialogOptions::parse(*read.bytes);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// The host shows one panel at a time and only ever marks the request it serves, so while it
// serves none every active marker is another's: one whose request is gone or whose lease has
// lapsed was left by an adapter that ended without clearing it (a crash, a kill). Adapters
// take a marker for a panel being shown and wait their turn, so such a marker would hold
// every later one waiting.
void FileDialogHost::removeStaleActiveMarkers(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        const std::string_view request = exchange::requestOfActiveMarker(name);
        if (request.empty()) continue;
        const fs::path requestFile = directory_ / std::string(request);
        if (recentRegularFile(requestFile, exchange::requestMaximumAgeSeconds) &&
            recentRegularFile(besideRequest(requestFile, exchange::leaseExtension), exchange::leaseMaximumAgeSeconds))
            continue;
        removeIgnoringErrors(directory_ / name);
    }
}

bool FileDialogHost::recentRegularFile(const fs::path& file, double maximumAgeSeconds) {
    std::optional<files::ItemStatus> status;
    try {
        status = files_.statusOf(file);
    } catch (const Error&) {
        return false;
    }
    if (!status || status->kind != files::FileKind::regular) return false;
    // A modification time in the future counts as recent: the age is then negative.
    std::chrono::duration<double> age = clock_() - status->modified;
    return age.count() < maximumAgeSeconds;
}

void FileDialogHost::present(const fs::path& file, const FileDialogRequest& request) {
    if (note_) note_("Native file panel presenting operation=" + std::to_string(request.operation));
    request_ = request;
    activeRequest_ = file;
    const std::uint64_t generation = ++generation_;

    writeIgnoringErrors(besideRequest(file, exchange::activeExtension), marker);
    panel_.bringLauncherForward();

    std::weak_ptr<FileDialogHost*> host = self_;
    panel_.present(request, [host, generation](const FileDialogPanelResult& result) {
        if (auto alive = host.lock()) (*alive)->complete(generation, result);
    });
}

void FileDialogHost::complete(std::uint64_t generation, const FileDialogPanelResult& result) {
    if (!request_ || !activeRequest_ || generation != generation_) return;
    const fs::path file = *activeRequest_;
    const std::uint32_t index = result.selectedFilter ? *result.selectedFilter + 1 : request_->filterIndex;

    if (note_) note_(std::string("Native file panel completed accepted=") + (result.accepted ? "true" : "false"));
    std::string response;
    if (result.accepted) {
        // The adapter turns each path into a Windows path of the host's root drive, which only
        // works for an absolute path: anything else the panel reported is left out.
        std::vector<std::string> paths;
        for (const std::string& path : result.paths)
            if (fs::path(path).is_absolute()) paths.push_back(path);
        response = FileDialogRequest::response(FileDialogRequest::Status::accepted, index, paths);
    } else {
        response = FileDialogRequest::response(FileDialogRequest::Status::cancelled, index, {});
    }
    writeIgnoringErrors(besideRequest(file, exchange::responseExtension), response);
    removeIgnoringErrors(file);

    request_.reset();
    activeRequest_.reset();
    panel_.returnFocus();
}

void FileDialogHost::stop() {
    stopped_ = true;
    if (request_) panel_.cancel();
    removeIgnoringErrors(directory_ / exchange::readyMarkerName);
}

void FileDialogHost::writeIgnoringErrors(const fs::path& file, std::string_view bytes) {
    try {
        files_.writeFileAtomically(file, bytes, exchangeFileMode);
    } catch (const Error&) {
    }
}

void FileDialogHost::removeIgnoringErrors(const fs::path& file) {
    try {
        files_.removeFile(file);
    } catch (const Error&) {
    }
}

}  // namespace qelvan
