#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan {

namespace {

// Each retry means a holder let go between our open and our lock; a few are plenty.
constexpr int kAttempts = 8;

bool sameFile(const struct stat& a, dev_t device, ino_t inode) {
    return a.st_dev == device && a.st_ino == inode;
}

}  // namespace

std::unique_ptr<InstanceLock> InstanceLock::tryAcquire(const std::filesystem::path& path) {
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (descriptor < 0) throw posixError(errno, "无法打开锁文件：" + path.string());
        struct stat opened {};
        if (::fstat(descriptor, &opened) != 0) {
            const int error = errno;
            ::close(descriptor);
            throw posixError(error, "无法读取锁文件：" + path.string());
        }
        if (!S_ISREG(opened.st_mode) || opened.st_uid != ::geteuid()) {
            ::close(descriptor);
            throw posixError(EPERM, "锁文件不属于当前用户：" + path.string());
        }
        if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            ::close(descriptor);
            if (error == EWOULDBLOCK) return nullptr;
            throw posixError(error, "无法锁定文件：" + path.string());
        }
        // The holder we waited on may have removed the file after we opened it (and someone
        // may have made a new one since): a lock on a file no longer at the path is nobody's.
        struct stat current {};
        if (::lstat(path.c_str(), &current) == 0 && sameFile(current, opened.st_dev, opened.st_ino))
            return std::unique_ptr<InstanceLock>(new InstanceLock(path, descriptor, opened.st_dev, opened.st_ino));
        ::close(descriptor);
    }
    return nullptr;
}

InstanceLock::~InstanceLock() {
    // Removed while still locked, so nobody can lock this file and believe it is at the path.
    struct stat current {};
    if (::lstat(path_.c_str(), &current) == 0 && sameFile(current, device_, inode_)) ::unlink(path_.c_str());
    ::close(descriptor_);
}

}  // namespace qelvan
