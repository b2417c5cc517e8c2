/*
 * Replaces a file with the concatenation of several pieces without joining them in memory. The
 * pieces go by writev into a temporary file in the target's directory, which then gets its mode,
 * is closed and is renamed over the target. If a step fails, the temporary is removed and the old
 * target stays as it was.
 */
#include "platform/piece_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>
#include <vector>

namespace qelvan::files {

namespace {

[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, int err = errno) {
    throw posixError(err, what + "：" + path.string());
}

void writeAllPieces(int fd, std::span<const std::string_view> pieces, const std::filesystem::path& path) {
    std::vector<iovec> vectors;
    vectors.reserve(pieces.size());
    // iovec has no const form, but writev only reads through it. Empty pieces are left out, so a
    // list without bytes makes no writev call.
    for (std::string_view piece : pieces)
        if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
    size_t next = 0;
    while (next < vectors.size()) {
        int count = static_cast<int>(std::min<size_t>(vectors.size() - next, IOV_MAX));
        ssize_t written = ::writev(fd, vectors.data() + next, count);
        if (written < 0) {
            if (errno == EINTR) continue;
            fail("无法写入文件", path);
        }
        // A short write leaves part of one piece: skip what went out and go on from there.
        auto done = static_cast<size_t>(written);
        while (next < vectors.size() && done >= vectors[next].iov_len) done -= vectors[next++].iov_len;
        // With pieces of 5, 3 and 4 bytes and 6 written, the first is passed, done falls to 1, and
        // the second goes on at offset 1 with 2 bytes left.
        if (done > 0) {
            vectors[next].iov_base = static_cast<char*>(vectors[next].iov_base) + done;
            vectors[next].iov_len -= done;
        }
    }
}

}  // namespace

void writePiecesAtomically(const std::filesystem::path& path, std::span<const std::string_view> pieces,
                           unsigned mode) {
    std::string name = path.string() + ".qelvanstudio.XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) fail("无法创建临时文件", path);
    bool renamed = false;
    try {
        writeAllPieces(fd, pieces, path);
        if (::fchmod(fd, mode) != 0) fail("无法设置文件权限", path);
        int result = ::close(fd);
        // Given up before the result is tested; otherwise the handler would close the descriptor a
        // second time.
        fd = -1;
        if (result != 0) fail("无法关闭文件", path);
        if (::rename(name.c_str(), path.c_str()) != 0) fail("无法替换文件", path);
        renamed = true;
    } catch (...) {
        if (fd >= 0) ::close(fd);
        if (!renamed) ::unlink(name.c_str());
        throw;
    }
}

}  // namespace qelvan::files
