/*
 * Runs a Unix stream socket at a path and tells who is at the other end of a connection. listen
 * clears the path, binds, restricts the file to its owner and only then starts listening; accept
 * is polled and yields a connection with the peer's user id, which the caller has to judge, for
 * nothing here turns a user away. The device and inode noted after binding let the destructor tell
 * its own socket file from a later one at the same path.
 */
#include "platform/local_listener.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"

namespace qelvan {

namespace {

// Connections beyond the queue wait in the peer's connect; the channel takes them one by one.
constexpr int kBacklog = 64;

}  // namespace

std::unique_ptr<LocalListener> LocalListener::listen(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating zero must fit as well: sun_path holds 108 bytes on Linux, so 107 is the
    // longest path that passes.
    if (text.size() >= sizeof(address.sun_path)) throw posixError(ENAMETOOLONG, "无法监听套接字：" + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    // bind fails with EADDRINUSE when the path exists, even if nobody listens there any more.
    if (::unlink(text.c_str()) != 0 && errno != ENOENT) throw posixError(errno, "无法移除旧的套接字：" + text);
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0) throw posixError(errno, "无法创建套接字：" + text);
    auto fail = [&](const char* what) {
        // close may overwrite errno, so it is saved first.
        const int error = errno;
        ::close(descriptor);
        return posixError(error, what + text);
    };
    if (::bind(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
        throw fail("无法绑定套接字：");
    struct stat bound {};
    // Connects are refused until listen is called, so the mode is already 0600 when the first peer
    // can get in.
    if (::lstat(text.c_str(), &bound) != 0 || ::chmod(text.c_str(), 0600) != 0) {
        const int error = errno;
        ::unlink(text.c_str());
        ::close(descriptor);
        throw posixError(error, "无法设置套接字权限：" + text);
    }
    if (::listen(descriptor, kBacklog) != 0) {
        const int error = errno;
        ::unlink(text.c_str());
        ::close(descriptor);
        throw posixError(error, "无法监听套接字：" + text);
    }
    return std::unique_ptr<LocalListener>(new LocalListener(path, descriptor, bound.st_dev, bound.st_ino));
}

std::optional<LocalListener::Connection> LocalListener::accept() {
    for (;;) {
        const int connection = ::accept4(descriptor_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (connection < 0) {
            const int error = errno;
            if (error == EAGAIN || error == EWOULDBLOCK) return std::nullopt;
            // The peer gave up before we took it, or a signal came: the next one may be fine.
            if (error == ECONNABORTED || error == EINTR || error == EPROTO) continue;
            // Running out of descriptors (EMFILE) ends up here; the connection stays queued for a
            // later call.
            throw posixError(error, "无法接受连接：" + path_.string());
        }
        ucred credentials{};
        socklen_t size = sizeof(credentials);
        if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0)
            return std::optional<Connection>(std::in_place, connection, credentials.uid);
        // A peer the kernel cannot name is nobody we answer.
        ::close(connection);
    }
}

LocalListener::Connection::~Connection() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

LocalListener::Connection& LocalListener::Connection::operator=(Connection&& other) noexcept {
    // Assigning to itself would otherwise close the descriptor it is meant to keep.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = other.release();
        user_ = other.user_;
    }
    return *this;
}

LocalListener::~LocalListener() {
    // The file first: a peer then finds nobody there rather than a socket that stopped
    // answering.
    struct stat current {};
    if (::lstat(path_.c_str(), &current) == 0 && current.st_dev == device_ && current.st_ino == inode_)
        ::unlink(path_.c_str());
    ::close(descriptor_);
}

std::uint32_t localPeerUser(int descriptor) {
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        throw posixError(errno, "无法读取连接的对端身份");
    return credentials.uid;
}

// The effective id, because that is what SO_PEERCRED reports for a peer.
std::uint32_t effectiveUser() {
    return ::geteuid();
}

}  // namespace qelvan
