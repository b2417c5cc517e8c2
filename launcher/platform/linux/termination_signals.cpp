/*
 * Turns SIGTERM, SIGHUP and SIGINT into events on a descriptor that can be polled. Taking them
 * blocks their normal delivery, reading drains those that have arrived, and destruction restores
 * delivery.
 */
#include "platform/termination_signals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan {

namespace {

sigset_t terminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

}  // namespace

std::unique_ptr<TerminationSignals> TerminationSignals::take() {
    const sigset_t set = terminationSet();
    // Blocking comes first, or a signal arriving in between would still end the process. The mask
    // belongs to the calling thread and is inherited by threads it starts later, so this has to
    // run before they exist.
    if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) throw posixError(rc, "无法接管终止信号");
    const int descriptor = ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
    if (descriptor < 0) {
        // Saved because the unblocking call may change errno.
        const int error = errno;
        ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        throw posixError(error, "无法接管终止信号");
    }
    return std::unique_ptr<TerminationSignals>(new TerminationSignals(descriptor));
}

TerminationSignals::~TerminationSignals() {
    ::close(descriptor_);
    // Whatever arrives from now on ends the process as it would have without us.
    const sigset_t set = terminationSet();
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

std::vector<int> TerminationSignals::pending() {
    std::vector<int> signals;
    signalfd_siginfo info{};
    for (;;) {
        // The descriptor is non-blocking, so the read fails once nothing is pending and the loop
        // ends.
        const ssize_t got = ::read(descriptor_, &info, sizeof info);
        if (got == static_cast<ssize_t>(sizeof info)) {
            signals.push_back(static_cast<int>(info.ssi_signo));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        return signals;
    }
}

}  // namespace qelvan
