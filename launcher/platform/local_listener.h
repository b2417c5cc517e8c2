#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace qelvan {

// A listening Unix stream socket at a path of the file system. The caller watches
// `descriptor()` for readability and takes connections with `accept()`; a failed accept never
// ends the listening, so a process short of descriptors answers again once it has some.
class LocalListener {
public:
    // Binds a socket at `path` and listens, non-blocking and close-on-exec; the socket file is
    // made readable and writable by this user only right after the bind (peers are checked one
    // by one anyway, see `accept`). Whatever is at the path is removed first: the caller must
    // own the name (hold its InstanceLock), so anything there was left by an instance that is
    // gone. Throws the POSIX error (EPERM when the file there is another user's in a sticky
    // directory, ENAMETOOLONG when the path does not fit a socket address).
    static std::unique_ptr<LocalListener> listen(const std::filesystem::path& path);

    // Readable while a connection waits.
    int descriptor() const { return descriptor_; }

    // One taken connection: its descriptor (non-blocking, close-on-exec), closed with the
    // object unless released to a new owner.
    class Connection {
    public:
        Connection(int descriptor, std::uint32_t user) : descriptor_(descriptor), user_(user) {}
        ~Connection();
        Connection(Connection&& other) noexcept : descriptor_(other.release()), user_(other.user_) {}
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        Connection& operator=(Connection&& other) noexcept;

        int descriptor() const { return descriptor_; }
        // The peer's effective user when it connected (the kernel's record, SO_PEERCRED).
        std::uint32_t user() const { return user_; }
        // The descriptor, now the caller's to close.
        int release() {
            const int descriptor = descriptor_;
            descriptor_ = -1;
            return descriptor;
        }

    private:
        int descriptor_;
        std::uint32_t user_;
    };
    // The next waiting connection; nullopt when none waits. Throws the POSIX error of a failed
    // accept (EMFILE, ENFILE, ENOBUFS, ENOMEM): the listener listens on as before and the
    // connection stays queued for a later call. Connections that went away before they were
    // taken, and peers the kernel cannot name, are skipped.
    std::optional<Connection> accept();

    // Closes the socket and removes its file when the file at the path is still this one's.
    ~LocalListener();
    LocalListener(const LocalListener&) = delete;
    LocalListener& operator=(const LocalListener&) = delete;

private:
    LocalListener(std::filesystem::path path, int descriptor, dev_t device, ino_t inode)
        : path_(std::move(path)), descriptor_(descriptor), device_(device), inode_(inode) {}
    std::filesystem::path path_;
    int descriptor_;
    dev_t device_;
    ino_t inode_;
};

// The effective user of the process at the other end of the connected Unix socket
// `descriptor`, as the kernel recorded it when the connection was made (SO_PEERCRED). Throws
// the POSIX error.
std::uint32_t localPeerUser(int descriptor);

// This process's effective user, the one the kernel records for its connections.
std::uint32_t effectiveUser();

}  // namespace qelvan
