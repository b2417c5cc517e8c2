/*
 * Holds an advisory lock on a file between processes, for as long as the object lives.
 */
#include "platform/file_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan {

std::unique_ptr<FileLock> FileLock::tryAcquire(const std::filesystem::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) throw posixError(errno, "无法打开锁文件：" + path.string());
    // F_TLOCK returns at once instead of waiting; null stands for any failure here, while a failed
    // open throws.
    if (::lockf(descriptor, F_TLOCK, 0) != 0) {
        ::close(descriptor);
        return nullptr;
    }
    return std::unique_ptr<FileLock>(new FileLock(descriptor));
}

FileLock::~FileLock() {
    ::lockf(descriptor_, F_ULOCK, 0);
    ::close(descriptor_);
}

}  // namespace qelvan
