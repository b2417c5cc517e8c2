#pragma once

#include <string>

namespace qelvan {

// An exclusive lock on the prefix's lock file between launcher processes, held exactly as long
// as the object lives. It never waits: a held lock fails at once.
class PrefixLock {
public:
    // Opens (creating, 0600) and locks the file. Fails with the POSIX error EACCES when the
    // file cannot be opened, with the launcher's "initialization busy" error when another
    // process holds the lock.
    explicit PrefixLock(const std::string& path);
    ~PrefixLock();
    PrefixLock(const PrefixLock&) = delete;
    PrefixLock& operator=(const PrefixLock&) = delete;

    int descriptor() const { return descriptor_; }

private:
    int descriptor_;
};

}  // namespace qelvan
