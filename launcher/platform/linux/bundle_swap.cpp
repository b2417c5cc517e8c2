#include "platform/bundle_swap.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan {

namespace {

class HostBundleSwap final : public BundleSwap {
public:
    bool isWritable(const std::filesystem::path& directory) override {
        if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return false;
        // Root passes every permission check, yet nothing can be written on a read-only mount.
        struct statvfs mount {};
        return ::statvfs(directory.c_str(), &mount) == 0 && (mount.f_flag & ST_RDONLY) == 0;
    }

    void exchange(const std::filesystem::path& first, const std::filesystem::path& second) override {
        if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return;
        if (errno != EINVAL && errno != ENOSYS)
            throw posixError(errno, "无法交换 " + first.string() + " 与 " + second.string());
        // A file system without exchange: the first goes aside, the second takes its place, the
        // first takes the second's; each step is undone when a later one fails.
        std::filesystem::path aside = first;
        aside += ".exchange";
        if (::rename(first.c_str(), aside.c_str()) != 0) throw posixError(errno, "无法移动 " + first.string());
        if (::rename(second.c_str(), first.c_str()) != 0) {
            const int err = errno;
            ::rename(aside.c_str(), first.c_str());
            throw posixError(err, "无法移动 " + second.string());
        }
        if (::rename(aside.c_str(), second.c_str()) != 0) {
            const int err = errno;
            ::rename(first.c_str(), second.c_str());
            ::rename(aside.c_str(), first.c_str());
            throw posixError(err, "无法移动 " + first.string());
        }
    }
};

}  // namespace

std::unique_ptr<BundleSwap> makeBundleSwap() { return std::make_unique<HostBundleSwap>(); }

}  // namespace qelvan
