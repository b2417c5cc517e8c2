#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

namespace qelvan {

// An exclusive flock(2) lock on a file of this user, held for the object's life, that makes
// its holder the one running instance for a name. Unlike FileLock the file goes with the
// lock: the holder removes it before letting go, so nothing is left in a shared temporary
// directory. A lock is taken only on the file that is at the path at that moment, so a start
// that opened the file just before its holder removed it cannot hold a lock nobody else sees.
// The lock belongs to the open file, not to the process: a second object in the same process
// fails as another process would. The kernel drops it when the holder dies.
class InstanceLock {
public:
    // Opens (creating it with mode 0600, never through a link) and locks the file at `path`
    // without waiting. nullptr when someone else holds it. Throws the POSIX error of the open
    // or the lock; EPERM when the file there is not a regular file of this process's user (in
    // a shared directory another user could have made it, and could hold it for ever).
    static std::unique_ptr<InstanceLock> tryAcquire(const std::filesystem::path& path);

    // Removes the file (when it is still this lock's) and lets go.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

private:
    InstanceLock(std::filesystem::path path, int descriptor, dev_t device, ino_t inode)
        : path_(std::move(path)), descriptor_(descriptor), device_(device), inode_(inode) {}
    std::filesystem::path path_;
    int descriptor_;
    dev_t device_;
    ino_t inode_;
};

}  // namespace qelvan
