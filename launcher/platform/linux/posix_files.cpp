/*
 * Implements reading, writing, inspecting and rearranging files directly on POSIX calls; a failed
 * call usually ends in fail, which throws with its errno. Whole-file reads share readAll, the
 * status queries share linkStatus, and the atomic writers share writeViaTemporary, which passes
 * its pieces to writeAll. Open descriptors are held by Descriptor objects, so an exception closes
 * them on the way out.
 */
#include "platform/linux/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

namespace qelvan::files {

namespace {

// The default for `err` is evaluated at each call, so fail has to follow the failed call directly.
// Where another call comes in between, the caller saves errno first and passes it.
[[noreturn]] void fail(const std::string& what, const fs::path& path, int err = errno) {
    throw posixError(err, what + "：" + path.string());
}


// The size from fstat only reserves memory. The end is decided by read returning 0, so a file that
// reports size 0 or grows meanwhile is still read to its end.
Bytes readAll(int fd, const fs::path& path) {
    Bytes data;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) data.reserve(static_cast<size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("无法读取文件", path);
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

// The pieces in order with scattered writes, so a large text held as pieces of another one
// is never joined into one buffer first.
void writeAll(int fd, std::span<const std::string_view> pieces, const fs::path& path) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    // Empty pieces are dropped, so writing an empty file makes no writev call at all. The
    // const_cast is needed because iovec has no const form; writev only reads the bytes.
    for (std::string_view piece : pieces)
        if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
    size_t next = 0;
    while (next < vectors.size()) {
        // writev rejects more than IOV_MAX vectors in one call, so a longer list goes out in
        // batches.
        int count = static_cast<int>(std::min<size_t>(vectors.size() - next, IOV_MAX));
        ssize_t written = ::writev(fd, vectors.data() + next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("无法写入文件", path);
        }
        // A short write leaves part of one piece: skip what went out and go on from there.
        auto done = static_cast<size_t>(written);
        while (next < vectors.size() && done >= vectors[next].iov_len) done -= vectors[next++].iov_len;
        // Pieces of 10 and 20 bytes with 15 written: the first is passed, done is 5, and the
        // second resumes at offset 5 with 15 bytes left.
        if (done > 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + done;
            vectors[next].iov_len -= done;
        }
    }
}

void writeAll(int fd, std::string_view bytes, const fs::path& path) {
    writeAll(fd, std::span<const std::string_view>(&bytes, 1), path);
}

// Writes through a unique temporary name beside `path`, then renames it into place. The
// temporary name never outlives the call.
void writeViaTemporary(std::span<const std::string_view> pieces, const fs::path& path, unsigned mode,
                       bool sync) {
    // Keeping the temporary in the target's directory keeps both on one file system in the
    // ordinary case, which rename needs. mkstemp overwrites the six X characters in place, hence
    // the writable, zero-terminated copy.
    std::string templ = path.string() + ".qelvanstudio.XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) fail("无法创建临时文件", path);
    std::string tempPath(name.data());
    // Runs on success and on failure. After a successful rename the temporary name is gone and the
    // unlink finds nothing. Being declared before the descriptor, it is destroyed after it, so the
    // file is closed before its name is removed.
    struct Cleanup {
        std::string path;
        ~Cleanup() { ::unlink(path.c_str()); }
    } cleanup{tempPath};
    Descriptor descriptor(fd);
    writeAll(fd, pieces, path);
    // mkstemp creates the file with mode 0600; fchmod sets the requested mode regardless of the
    // umask, and before the target name refers to the file.
    if (::fchmod(fd, mode) != 0) fail("无法设置文件权限", path);
    // The sync comes before the rename, so the contents have been flushed by the time the target
    // name points to them.
    if (sync && ::fsync(fd) != 0) fail("无法同步文件", path);
    // Closed by hand because a destructor could not report the error; release keeps Descriptor
    // from closing the same number again.
    if (::close(descriptor.release()) != 0) fail("无法关闭文件", path);
    if (::rename(tempPath.c_str(), path.c_str()) != 0) fail("无法替换文件", path);
}

}  // namespace

bool exists(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

namespace {

// ENOENT and ENOTDIR both mean that nothing is there, the second when a leading component is not a
// directory. A dangling link does count as present, since lstat looks at the link itself.
std::optional<struct stat> linkStatus(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        fail("无法读取文件属性", path);
    }
    return st;
}

FileKind kindOfMode(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::symbolicLink;
    return FileKind::other;
}

}  // namespace

std::optional<FileKind> kindOf(const fs::path& path) {
    auto st = linkStatus(path);
    if (!st) return std::nullopt;
    return kindOfMode(st->st_mode);
}

std::optional<ItemStatus> statusOf(const fs::path& path) {
    auto st = linkStatus(path);
    if (!st) return std::nullopt;
    using namespace std::chrono;
    // Seconds and nanoseconds are added first and then cast to the system clock's tick, so the
    // fraction of a second survives as far as that clock can hold it.
    auto sinceEpoch = seconds(st->st_mtim.tv_sec) + nanoseconds(st->st_mtim.tv_nsec);
    return ItemStatus{kindOfMode(st->st_mode), static_cast<std::uint64_t>(st->st_size),
                      system_clock::time_point(duration_cast<system_clock::duration>(sinceEpoch)), st->st_uid};
}

bool isExecutableFile(const fs::path& path) {
    struct stat st {};
    // Directories are turned away first, because X_OK on a directory means permission to search
    // it.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

Bytes readFile(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail("无法打开文件", path);
    Descriptor descriptor(fd);
    return readAll(fd, path);
}

RegularOpen openRegular(const fs::path& path) {
    // O_NONBLOCK keeps a FIFO from blocking the open; its type is refused right after.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR) return {};
        // With O_NOFOLLOW, a link as the final component makes open fail with ELOOP, which is
        // reported as not regular and not thrown.
        if (err == ELOOP) return {Descriptor(-1), true};
        fail("无法打开文件", path, err);
    }
    RegularOpen result{Descriptor(fd), false};
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail("无法读取文件属性", path);
    // Returning here destroys `result`, whose Descriptor closes the file just opened.
    if (!S_ISREG(st.st_mode)) return {Descriptor(-1), true};
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    result.size = static_cast<std::size_t>(st.st_size);
    result.identity = identityOf(st);
    return result;
}

FileIdentity identityOf(const struct stat& st) {
    // Times become one count of nanoseconds: 2 s and 5 ns give 2000000005. The change time is kept
    // beside the modification time, which a program can set back at will.
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size), st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * 1'000'000'000LL + st.st_ctim.tv_nsec};
}

RegularRead readRegularFile(const fs::path& path) {
    RegularOpen opened = openRegular(path);
    if (opened.descriptor.get() < 0) return {std::nullopt, opened.notRegular};
    return {readAll(opened.descriptor.get(), path), false};
}

void writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode) {
    std::string_view whole = bytes;
    writeViaTemporary(std::span<const std::string_view>(&whole, 1), path, mode, false);
}

void writePiecesAtomically(const fs::path& path, std::span<const std::string_view> pieces, unsigned mode) {
    writeViaTemporary(pieces, path, mode, false);
}

void writePrivateAtomically(std::string_view bytes, const fs::path& path) {
    std::string_view whole = bytes;
    writeViaTemporary(std::span<const std::string_view>(&whole, 1), path, 0600, true);
}

void createDirectories(const fs::path& path, unsigned mode) {
    if (path.empty()) return;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return;
        fail("无法创建目录", path, EEXIST);
    }
    // Parents are made first by recursion: for a/b/c with only a present, the call for a returns
    // at once, then b and c are made. The comparison stops the recursion at the root, which is its
    // own parent.
    if (path.has_parent_path() && path.parent_path() != path) createDirectories(path.parent_path(), mode);
    if (::mkdir(path.c_str(), mode) != 0) {
        // Another process may create the directory between the stat and the mkdir; that counts as
        // success, and its mode is left alone. A path with a trailing slash also ends here, as its
        // parent step has already made the directory.
        if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        fail("无法创建目录", path);
    }
    // mkdir's mode is reduced by the umask; the callers' modes (0700 for backups) are meant.
    ::chmod(path.c_str(), mode);
}

void createDirectory(const fs::path& path, unsigned mode) {
    if (::mkdir(path.c_str(), mode) != 0) fail("无法创建目录", path);
    // As in createDirectories: the mode is meant as given, not reduced by the umask.
    ::chmod(path.c_str(), mode);
}

std::vector<std::string> directoryNames(const fs::path& directory) {
    DIR* stream = ::opendir(directory.c_str());
    if (stream == nullptr) fail("无法读取目录", directory);
    std::vector<std::string> names;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared before the loop and saved ahead of closedir.
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(std::move(name));
    }
    const int err = errno;
    ::closedir(stream);
    if (err != 0) fail("无法读取目录", directory, err);
    return names;
}

void removeFile(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) fail("无法删除", path);
}

void removeItem(const fs::path& path) {
    std::error_code ec;
    // remove_all treats a missing path as success, so absence is tested here to get ENOENT. kindOf
    // does not follow links, so a dangling link can still be removed.
    if (!kindOf(path)) fail("无法删除", path, ENOENT);
    fs::remove_all(path, ec);
    if (ec) fail("无法删除", path, ec.value());
}

void moveItem(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) fail("无法移动到 " + to.string(), from);
}

void createSymbolicLink(const fs::path& target, const fs::path& link) {
    if (::symlink(target.c_str(), link.c_str()) != 0) fail("无法创建链接", link);
}

void copyFile(const fs::path& from, const fs::path& to) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) fail("无法打开文件", from);
    Descriptor input(in);
    struct stat st {};
    if (::fstat(in, &st) != 0) fail("无法读取文件属性", from);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777);
    if (out < 0) fail("无法创建文件", to);
    Descriptor output(out);
    Bytes data = readAll(in, from);
    try {
        writeAll(out, data, to);
    } catch (...) {
        ::unlink(to.c_str());
        throw;
    }
}

fs::path resolvedPath(const fs::path& path) {
    char buffer[PATH_MAX];
    // An unresolvable path comes back normalized by its text alone: a/../b becomes b.
    if (::realpath(path.c_str(), buffer) == nullptr) return path.lexically_normal();
    return fs::path(buffer);
}

fs::path resolvedAsFarAsItExists(const fs::path& path) {
    std::error_code error;
    fs::path absolute = path.is_absolute() ? path : fs::absolute(path, error);
    if (error) absolute = path;
    absolute = absolute.lexically_normal();
    // A trailing slash leaves an empty filename, so /a/b/ is cut to /a/b; the root itself is kept.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path())
        absolute = absolute.parent_path();

    fs::path existing = absolute;
    fs::path missing;
    // Moves one component at a time from `existing` to the front of `missing` until the rest
    // resolves. If only /a exists and links to /x, then /a/b/c fails, /a/b fails, and /a gives /x
    // with b/c appended: /x/b/c. When even the root fails to resolve, the absolute path is
    // returned, so the loop ends.
    while (true) {
        fs::path real = fs::canonical(existing, error);
        if (!error) return missing.empty() ? real : (real / missing).lexically_normal();
        if (!existing.has_relative_path()) return absolute;
        // Joining onto an empty `missing` would add a trailing slash, so the first component is
        // taken alone.
        missing = missing.empty() ? existing.filename() : existing.filename() / missing;
        existing = existing.parent_path();
    }
}

}  // namespace qelvan::files
