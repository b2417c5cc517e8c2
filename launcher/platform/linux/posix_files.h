#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"

struct stat;

// The POSIX implementation of the file system, for the platform layer itself; everything above
// it goes through a FileSystem object. Every failure is thrown as a qelvan::Error of the POSIX
// domain whose code is the errno value (ENOENT for a missing item).
namespace qelvan::files {

namespace fs = std::filesystem;

// True when something exists at `path`, following a final symbolic link (a dangling link is
// not an existing item).
bool exists(const fs::path& path);

// The kind of the item itself, without following a final link; absent when nothing is there
// (ENOENT or ENOTDIR). Other errors are thrown.
std::optional<FileKind> kindOf(const fs::path& path);

// lstat(2) of the item: kind, size and modification time; absent as for kindOf.
std::optional<ItemStatus> statusOf(const fs::path& path);

// access(X_OK) on the path (following links).
bool isExecutableFile(const fs::path& path);

// An open descriptor, closed with the object.
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// The final component opened without following a link, its type tested on the descriptor (so
// nothing can be swapped in between), and set back to blocking reads. Nothing at the path
// (ENOENT, ENOTDIR) gives no descriptor; a link or a non-regular item gives none and sets
// `notRegular`. Other failures are thrown.
struct RegularOpen {
    Descriptor descriptor{-1};
    bool notRegular = false;
    std::size_t size = 0;
    FileIdentity identity;  // of the file opened, as it was then
};
RegularOpen openRegular(const fs::path& path);

// The identity of what a stat call described.
FileIdentity identityOf(const struct stat& status);

// The whole file. Fails with the POSIX error of open/read.
Bytes readFile(const fs::path& path);

// The whole file, or absent when nothing is at `path`. The final component is opened without
// following a link and its type is tested on the opened descriptor, so nothing can be swapped
// in between. A link or any non-regular item yields `notRegular` set to true and no bytes.
RegularRead readRegularFile(const fs::path& path);

// Writes to a temporary file beside `path` and renames it over `path`. The result has mode
// `mode` (subject to nothing: the mode is set explicitly). Nothing partial is ever left.
void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode = 0644);

// writeFileAtomically for a file given as consecutive pieces, written in order with scattered
// writes: a large text that differs from one already in memory in a few places is never
// copied into one buffer.
void writePiecesAtomically(const fs::path& path, std::span<const std::string_view> pieces,
                           unsigned mode = 0644);

// mkstemp beside the target (template path + ".qelvanstudio.XXXXXX"), write, fsync, rename.
// The result always has mode 0600. A missing parent directory fails with ENOENT.
void writePrivateAtomically(std::string_view bytes, const fs::path& path);

// mkdir -p; each directory it creates gets `mode`. An existing directory is fine.
void createDirectories(const fs::path& path, unsigned mode = 0755);

// mkdir of one directory (the parent must exist); EEXIST is an error.
void createDirectory(const fs::path& path, unsigned mode = 0755);

// The names in a directory, without "." and "..".
std::vector<std::string> directoryNames(const fs::path& directory);

// unlink(2) of one file or link.
void removeFile(const fs::path& path);

// Removes a file, link or a whole directory tree. A missing item is an error (ENOENT).
void removeItem(const fs::path& path);

// rename(2).
void moveItem(const fs::path& from, const fs::path& to);

// Copies a regular file (following links at the source); fails with EEXIST when `to` exists.
void copyFile(const fs::path& from, const fs::path& to);

// symlink(2): a link at `link` that names `target`; fails with EEXIST when `link` exists.
void createSymbolicLink(const fs::path& target, const fs::path& link);

// realpath(3) of the path; the path itself when it cannot be resolved.
fs::path resolvedPath(const fs::path& path);

// The absolute, lexically normal path without a trailing slash, with symbolic links resolved
// in the longest leading part that exists and the missing rest appended: a path that does not
// exist yet, or no longer, is judged by where its existing parents lead.
fs::path resolvedAsFarAsItExists(const fs::path& path);

}  // namespace qelvan::files
