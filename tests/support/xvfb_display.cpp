#include "support/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "platform/linux/posix_files.h"

namespace qelvan::testing {

XvfbDisplay::XvfbDisplay() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe for Xvfb failed");
    files::Descriptor readEnd(ends[0]), writeEnd(ends[1]);

    // Xvfb writes the display number it chose to -displayfd only once it listens, which makes
    // the number and the readiness one answer. Its standard output is that pipe.
    ChildProcessOptions options;
    options.executable = "/usr/bin/Xvfb";
    // Without -noreset the server resets whenever its last client leaves; a test that opens and
    // closes a connection per query then races Wine's own connections against the reset, and
    // Wine gives up on the display.
    options.arguments = {"-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen", "0", "1280x800x24"};
    options.environment = currentEnvironment();
    options.standardOutput = writeEnd.get();
    files::Descriptor devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    options.standardError = devNull.get();
    server_ = std::make_unique<TestChild>(options);
    ::close(writeEnd.release());

    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (answer.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{readEnd.get(), POLLIN, 0};
        int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno == EINTR) continue;
        char buffer[32];
        ssize_t got = ready > 0 ? ::read(readEnd.get(), buffer, sizeof buffer) : 0;
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) throw std::runtime_error("Xvfb did not report a display number");
        answer.append(buffer, static_cast<size_t>(got));
    }
    number_ = std::stoi(answer);
}

XvfbDisplay::~XvfbDisplay() {
    server_->terminate();
    server_->exitsWithin(std::chrono::seconds(10));
}

}  // namespace qelvan::testing
