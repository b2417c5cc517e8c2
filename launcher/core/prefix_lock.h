#pragma once

#include <memory>
#include <string>

#include "platform/file_lock.h"

namespace qelvan {

// An exclusive lock on the prefix's lock file between launcher processes, held exactly as long
// as the object lives. It never waits: a held lock fails at once.
class PrefixLock {
public:
    // Opens (creating, 0600) and locks the file. Fails with the POSIX error EACCES when the
    // file cannot be opened, with the launcher's "initialization busy" error when another
    // process holds the lock.
    explicit PrefixLock(const std::string& path);

private:
    std::unique_ptr<FileLock> lock_;
};

}  // namespace qelvan
