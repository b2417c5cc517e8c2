/*
 * Drives the file-dialog host from a Qt timer, so timeouts reach host_.tick() only while the event
 * loop is processing events.
 */
#include "app/file_dialog_host_timer.h"

#include <chrono>
#include <utility>

#include "host/file_dialog_exchange.h"

namespace qelvan {

FileDialogHostTimer::FileDialogHostTimer(std::filesystem::path directory, Note note)
    : FileDialogHostTimer(std::move(directory), std::move(note), makeWindowFocus()) {}

// Members are built in the header's declaration order; panel_ and host_ use the ones before them,
// so keep that order.
FileDialogHostTimer::FileDialogHostTimer(std::filesystem::path directory, Note note,
                                         std::unique_ptr<WindowFocus> focus)
    : files_(makeFileSystem()),
      focus_(std::move(focus)),
      panel_(*focus_),
      host_(std::move(directory), std::move(note), *files_, panel_,
            [] { return std::chrono::system_clock::now(); }) {
    timer_.setInterval(static_cast<int>(FileDialogExchange::pollIntervalSeconds * 1000));
    QObject::connect(&timer_, &QTimer::timeout, [this] { host_.tick(); });
    timer_.start();
}

FileDialogHostTimer::~FileDialogHostTimer() { stop(); }

void FileDialogHostTimer::stop() {
    // The timer goes first, so no further tick reaches the stopped host.
    timer_.stop();
    host_.stop();
}

}  // namespace qelvan
