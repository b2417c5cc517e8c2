#include "core/prefix_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/launcher_error.h"

namespace qelvan {

PrefixLock::PrefixLock(const std::string& path) {
    descriptor_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The cause is not told apart: whatever keeps the file from opening, access is refused.
    if (descriptor_ < 0) throw posixError(EACCES, "无法打开初始化锁文件：" + path);
    if (::lockf(descriptor_, F_TLOCK, 0) != 0) {
        ::close(descriptor_);
        throw LauncherError::initializationBusy();
    }
}

PrefixLock::~PrefixLock() {
    ::lockf(descriptor_, F_ULOCK, 0);
    ::close(descriptor_);
}

}  // namespace qelvan
