#include "core/prefix_lock.h"

#include <cerrno>

#include "base/launcher_error.h"

namespace qelvan {

PrefixLock::PrefixLock(const std::string& path) {
    try {
        lock_ = FileLock::tryAcquire(path);
    } catch (const Error&) {
        // The cause is not told apart: whatever keeps the file from opening, access is refused.
        throw posixError(EACCES, "无法打开初始化锁文件：" + path);
    }
    if (!lock_) throw LauncherError::initializationBusy();
}

}  // namespace qelvan
