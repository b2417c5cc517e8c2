/*
 * Checks LocalListener against real sockets in temporary directories: what it replaces and removes
 * at its path, which user it reports, and how it recovers when descriptors run out. Client plays
 * the peer within the same process, so its user is our own; the test of a foreign user starts a
 * separate program and needs root. As accept returns at once when nobody waits, acceptWithin polls
 * it for peers that may take a while to arrive.
 */
#include "platform/local_listener.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/error.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A connected client socket (blocking), closed with the object.
struct Client {
    // Negative when the connect failed, which is how a test sees that nobody answers; the
    // destructor then has nothing to close.
    int fd = -1;
    explicit Client(const fs::path& path) {
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, path.c_str());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~Client() {
        if (fd >= 0) ::close(fd);
    }
};

std::optional<LocalListener::Connection> acceptWithin(LocalListener& listener, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tried before the clock is looked at, so even a limit of zero gets one attempt.
        if (auto connection = listener.accept()) return connection;
        if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
        std::this_thread::sleep_for(10ms);
    }
}

TEST(LocalListener, ReplacesWhatIsLeftTakesPeersWithTheirUserAndRemovesItsSocket) {
    testing::TempDir dir;
    const fs::path path = dir / "channel.sock";
    testing::writeText(path, "left by a launcher that is gone");
    auto listener = LocalListener::listen(path);
    const fs::file_status status = fs::symlink_status(path);
    EXPECT_EQ(status.type(), fs::file_type::socket);
    EXPECT_EQ(status.permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_FALSE(listener->accept()) << "nobody has connected yet";

    Client client(path);
    ASSERT_GE(client.fd, 0);
    // A Unix connect returns once the connection is queued, so a single accept finds it without
    // waiting.
    auto connection = listener->accept();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->user(), effectiveUser());
    // Asked from the client's end, the peer is the listener's process, here the same one.
    EXPECT_EQ(localPeerUser(client.fd), effectiveUser());
    ASSERT_EQ(::write(client.fd, "x", 1), 1);
    char byte = 0;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(::read(connection->descriptor(), &byte, 1), 1);
    EXPECT_EQ(byte, 'x');

    listener.reset();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
    EXPECT_LT(Client(path).fd, 0) << "still answering after it closed";
}

TEST(LocalListener, ASocketFileReplacedMeanwhileIsLeftAlone) {
    testing::TempDir dir;
    const fs::path path = dir / "channel.sock";
    auto listener = LocalListener::listen(path);
    fs::remove(path);
    testing::writeText(path, "someone else's");
    listener.reset();
    EXPECT_EQ(testing::readText(path), "someone else's");
}

// Lowers this process's descriptor limit to just above what is open and fills it up; puts
// everything back at the end.
class DescriptorsExhausted {
public:
    DescriptorsExhausted() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        int highest = 0;
        // The iterator's own descriptor is listed too, so the highest may be one that is closed
        // again when the loop ends.
        for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved_;
        // The limit is one more than the highest number allowed: with 9 as the highest open, it
        // becomes 17, and 10 to 16 can still be opened, along with any gaps below. That keeps the
        // filling short.
        lowered.rlim_cur = static_cast<rlim_t>(highest + 8);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) filler_.push_back(fd);
    }
    // One descriptor free again.
    void freeOne() {
        ::close(filler_.back());
        filler_.pop_back();
    }
    ~DescriptorsExhausted() {
        for (int fd : filler_) ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }

private:
    rlimit saved_{};
    std::vector<int> filler_;
};

TEST(LocalListener, AFailedAcceptKeepsTheConnectionQueuedAndTheListenerListening) {
    testing::TempDir dir;
    const fs::path path = dir / "channel.sock";
    auto listener = LocalListener::listen(path);
    // Connected before the descriptors run out, as the client's socket needs one too.
    Client waiting(path);
    ASSERT_GE(waiting.fd, 0);
    {
        DescriptorsExhausted exhausted;
        try {
            listener->accept();
            ADD_FAILURE() << "accepted without a descriptor to spare";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(domains::posix, EMFILE)) << error.debugDescription();
        }
        exhausted.freeOne();
        // accept needs a descriptor for the connection; the one just freed is enough for the peer
        // left in the queue.
        auto connection = listener->accept();
        ASSERT_TRUE(connection) << "the queued connection was lost";
        EXPECT_EQ(localPeerUser(connection->descriptor()), effectiveUser());
    }
    // Outside the block the limit is back and the fillers are closed, so a new client can get its
    // socket.
    Client later(path);
    EXPECT_GE(later.fd, 0);
    EXPECT_TRUE(acceptWithin(*listener, 1s));
}

TEST(LocalListener, APeerOfAnotherUserIsNamedAsSuch) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a peer as another user";
    testing::TempDir dir;
    // The peer runs as user 65534 and has to reach the socket through this directory, which root
    // created.
    fs::permissions(dir.path(), fs::perms::all);
    const fs::path path = dir / "channel.sock";
    auto listener = LocalListener::listen(path);
    // Open to everyone, as a socket in a shared directory may be: only the check of the peer
    // stands between.
    fs::permissions(path, fs::perms::all);
    ChildProcessOptions options;
    options.executable = testing::binaryDir() / "local_socket_peer";
    // The doubled backslash passes a backslash and an n to the peer, not a line break.
    options.arguments = {"--as-user", "65534", "send", path.string(), "reopen\\n", (dir / "answer").string()};
    options.nullOutput = true;
    testing::TestChild peer(options);
    auto connection = acceptWithin(*listener, 10s);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->user(), 65534u);
    EXPECT_EQ(localPeerUser(connection->descriptor()), 65534u);
    connection.reset();
    EXPECT_EQ(peer.waitUntilExit(10s), 0);
}

}  // namespace
}  // namespace qelvan
