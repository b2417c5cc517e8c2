#pragma once

#include <memory>
#include <vector>

namespace qelvan {

// The signals with which a desktop ends its programs (SIGTERM at logout, SIGHUP when the
// terminal or the session goes, SIGINT for Ctrl-C), taken as events of the application instead
// of ending the process at once, so that the session can end its own way.
class TerminationSignals {
public:
    // Blocks the three signals in the calling thread and opens a descriptor on which they
    // arrive. Call it before any other thread starts: threads inherit the mask, and a thread
    // without it would take the signal's default action for the whole process. Children are
    // started with no signal blocked, whatever this process blocks. Fails with a POSIX-domain
    // Error.
    static std::unique_ptr<TerminationSignals> take();
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable while a signal waits to be taken.
    int descriptor() const { return descriptor_; }
    // The signals that have arrived since the last call, in order; never blocks.
    std::vector<int> pending();

private:
    explicit TerminationSignals(int descriptor) : descriptor_(descriptor) {}
    int descriptor_;
};

}  // namespace qelvan
