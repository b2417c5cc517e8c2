#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/scanned_file.h"

namespace qelvan {

namespace files {

// Raw file contents. A std::string holds any bytes, compares and slices cheaply.
using Bytes = std::string;

enum class FileKind { regular, directory, symbolicLink, other };

// The outcome of the regular-file read: absent bytes when nothing is at the path; a link or
// any other non-regular item sets `notRegular` and yields no bytes.
struct RegularRead {
    std::optional<Bytes> bytes;
    bool notRegular = false;
};

// What lstat(2) tells about an item itself (a final link is not followed).
struct ItemStatus {
    FileKind kind = FileKind::other;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    // The user the item belongs to.
    uid_t owner = 0;
};

}  // namespace files

// Every file-system operation the layers above the platform make. One object is made at start
// and passed down; tests wrap it to count operations or to make the N-th write fail. Every
// failure is thrown as an Error of the POSIX domain whose code is the errno value (ENOENT for a
// missing item); nothing partial is left behind by a failed write.
class FileSystem {
public:
    using Bytes = files::Bytes;
    using FileKind = files::FileKind;
    using path = std::filesystem::path;

    virtual ~FileSystem() = default;

    // True when something exists at `path`, following a final symbolic link (a dangling link
    // is not an existing item).
    virtual bool exists(const path& p) = 0;
    // The kind of the item itself, without following a final link; absent when nothing is
    // there (ENOENT or ENOTDIR). Other errors are thrown.
    virtual std::optional<FileKind> kindOf(const path& p) = 0;
    // The kind, size, modification time and owner of the item itself, without following a
    // final link; absent when nothing is there (ENOENT or ENOTDIR). Other errors are thrown.
    virtual std::optional<files::ItemStatus> statusOf(const path& p) = 0;
    // access(X_OK) on the path (following links).
    virtual bool isExecutableFile(const path& p) = 0;
    // The names in a directory, without "." and "..", in no particular order.
    virtual std::vector<std::string> directoryNames(const path& directory) = 0;

    // The whole file.
    virtual Bytes readFile(const path& p) = 0;
    // The whole file, or absent. The final component is opened without following a link and
    // its type is tested on the opened descriptor, so nothing can be swapped in between.
    virtual files::RegularRead readRegularFile(const path& p) = 0;
    // readRegularFile that compares the file with `candidates` while reading it (see
    // ScannedFile).
    virtual ScanResult scanRegularFile(const path& p, const std::vector<std::string_view>& candidates,
                                       const KnownContent& known = {}) = 0;

    // Writes to a temporary file beside `path` and renames it over `path`; the result has
    // exactly `mode`.
    virtual void writeFileAtomically(const path& p, std::string_view bytes, unsigned mode = 0644) = 0;
    // writeFileAtomically for a file given as consecutive pieces, written with scattered
    // writes, so a large text edited in a few places is never copied into one buffer.
    virtual void writePiecesAtomically(const path& p, std::span<const std::string_view> pieces,
                                       unsigned mode = 0644) = 0;
    // The durable private write: mkstemp beside the target (its name + ".qelvanstudio.XXXXXX"),
    // write, fsync, rename; mode 0600. A missing parent fails with ENOENT.
    virtual void writePrivateAtomically(std::string_view bytes, const path& p) = 0;

    // mkdir -p; each directory it creates gets exactly `mode`. An existing directory is fine.
    virtual void createDirectories(const path& p, unsigned mode = 0755) = 0;
    // mkdir of one directory with exactly `mode` (the parent must exist); EEXIST is an error.
    virtual void createDirectory(const path& p, unsigned mode = 0755) = 0;
    // unlink(2) of one file or link (ENOENT when nothing is there).
    virtual void removeFile(const path& p) = 0;
    // Removes a file, link or a whole directory tree without following links. A missing item
    // is an error (ENOENT).
    virtual void removeItem(const path& p) = 0;
    // rename(2).
    virtual void moveItem(const path& from, const path& to) = 0;
    // Copies a regular file (following links at the source) with the source's permission
    // bits; fails with EEXIST when `to` exists.
    virtual void copyFile(const path& from, const path& to) = 0;

    // symlink(2): a link at `link` naming `target`; fails with EEXIST when `link` exists.
    virtual void createSymbolicLink(const path& target, const path& link) = 0;

    // realpath(3) of the path; the path itself when it cannot be resolved.
    virtual path resolvedPath(const path& p) = 0;
    // The absolute, lexically normal path without a trailing slash, with symbolic links
    // resolved in the longest leading part that exists and the missing rest appended.
    virtual path resolvedAsFarAsItExists(const path& p) = 0;
};

// The host's file system.
std::unique_ptr<FileSystem> makeFileSystem();

}  // namespace qelvan
