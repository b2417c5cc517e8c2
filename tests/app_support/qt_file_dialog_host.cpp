/*
 * Builds the host on the system clock and a panel that borrows the focus object, then has a timer
 * call its tick until stop.
 */
#include "app_support/qt_file_dialog_host.h"

#include <chrono>

#include "app_support/qt_display.h"
#include "host/file_dialog_exchange.h"
#include "support/test_support.h"

namespace qelvan::testing {

QtFileDialogHost::QtFileDialogHost(const std::filesystem::path& directory, Note note)
    : focus_(makeWindowFocus(qtDisplayName())),
      panel_(*focus_),
      host_(directory, std::move(note), hostFiles(), panel_, [] { return std::chrono::system_clock::now(); }) {
    timer_ = main_.every(FileDialogExchange::pollIntervalSeconds, [this] { host_.tick(); });
}

QtFileDialogHost::~QtFileDialogHost() { stop(); }

void QtFileDialogHost::stop() {
    // Goes first, so that no tick reaches a host already stopped.
    timer_.reset();
    host_.stop();
}

}  // namespace qelvan::testing
