#include "platform/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.h"
#include "platform/linux/posix_files.h"

namespace qelvan {

MappedFile MappedFile::open(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw posixError(errno, "无法打开文件：" + path.string());
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        throw posixError(err, "无法读取文件属性：" + path.string());
    }
    const FileIdentity identity = files::identityOf(st);
    if (st.st_size == 0) {
        ::close(fd);
        return MappedFile(nullptr, 0, identity);
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    // Pages come in as they are read: with the digests and findings kept between starts, most
    // of a large module is never read, and populating all of it cost more than the faults.
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    const int err = errno;
    ::close(fd);
    if (address == MAP_FAILED) throw posixError(err, "无法读取文件：" + path.string());
    return MappedFile(address, size, identity);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : address_(std::exchange(other.address_, nullptr)), size_(std::exchange(other.size_, 0)), identity_(other.identity_) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        if (address_) ::munmap(address_, size_);
        address_ = std::exchange(other.address_, nullptr);
        size_ = std::exchange(other.size_, 0);
        identity_ = other.identity_;
    }
    return *this;
}

MappedFile::~MappedFile() {
    if (address_) ::munmap(address_, size_);
}

}  // namespace qelvan
