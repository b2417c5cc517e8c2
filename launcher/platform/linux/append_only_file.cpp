#include "platform/append_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.h"

namespace qelvan {

std::unique_ptr<AppendOnlyFile> AppendOnlyFile::create(const std::filesystem::path& path, const std::string& what) {
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (descriptor < 0) throw posixError(errno, what + "：" + path.string());
    // The open's mode is reduced by the umask; the log is meant to be readable as 0644.
    ::fchmod(descriptor, 0644);
    return std::unique_ptr<AppendOnlyFile>(new AppendOnlyFile(descriptor));
}

AppendOnlyFile::~AppendOnlyFile() { ::close(descriptor_); }

bool AppendOnlyFile::append(std::string_view text) const noexcept {
    const ssize_t written = ::write(descriptor_, text.data(), text.size());
    return written == static_cast<ssize_t>(text.size());
}

}  // namespace qelvan
