// The reopen channel in processes of its own: starts at the same moment, a flood of peers that
// say nothing under a low descriptor limit, names held by another user or by a launcher that
// does not answer.

#include "app/reopen_channel.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// One reopen_channel_host: a start reduced to its channel.
class Host {
public:
    Host(const fs::path& socket, const fs::path& output, std::optional<int> spareDescriptors = std::nullopt)
        : output_(output) {
        ChildProcessOptions options;
        options.executable = testing::binaryDir() / "reopen_channel_host";
        options.arguments = {socket.string(), output.string()};
        if (spareDescriptors) options.arguments.push_back(std::to_string(*spareDescriptors));
        options.environment["QT_QPA_PLATFORM"] = "offscreen";
        options.nullOutput = true;
        child_ = std::make_unique<testing::TestChild>(options);
    }
    // The first line of its output, once there: how its opening went.
    std::string opening() {
        EXPECT_TRUE(testing::eventually([&] { return text().find('\n') != std::string::npos; }, 10s))
            << "the host never said how its opening went";
        const std::string all = text();
        return all.substr(0, all.find('\n'));
    }
    std::string text() const { return fs::exists(output_) ? testing::readText(output_) : std::string(); }
    testing::TestChild& process() { return *child_; }

private:
    fs::path output_;
    std::unique_ptr<testing::TestChild> child_;
};

// local_socket_peer run to its end; what it wrote.
std::string peer(const std::vector<std::string>& arguments, const fs::path& output) {
    ChildProcessOptions options;
    options.executable = testing::binaryDir() / "local_socket_peer";
    options.arguments = arguments;
    options.arguments.push_back(output.string());
    options.nullOutput = true;
    testing::TestChild child(options);
    EXPECT_EQ(child.waitUntilExit(20s), 0) << arguments.front();
    return fs::exists(output) ? testing::readText(output) : std::string();
}

TEST(ReopenChannelProcesses, OfTwoStartsAtOnceExactlyOneListensAndTheOtherHandsOver) {
    // Each round a new name, so that both starts race for a name nobody holds yet.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        testing::TempDir dir;
        const fs::path socket = dir / "channel.sock";
        Host first(socket, dir / "first");
        Host second(socket, dir / "second");
        const std::array<std::string, 2> openings = {first.opening(), second.opening()};
        const bool firstListens = openings[0] == "listening";
        EXPECT_EQ(openings[firstListens ? 1 : 0], "handed over") << openings[0] << " / " << openings[1];
        Host& running = firstListens ? first : second;
        Host& handedOver = firstListens ? second : first;
        EXPECT_EQ(handedOver.process().waitUntilExit(10s), 0);
        EXPECT_TRUE(testing::eventually([&] { return running.text() == "listening\nreopen\n"; }, 10s))
            << running.text();
        running.process().terminate();
        EXPECT_EQ(running.process().waitUntilExit(10s), 0);
        EXPECT_FALSE(fs::exists(fs::symlink_status(socket))) << "the socket outlived its host";
        EXPECT_FALSE(fs::exists(fs::symlink_status(ReopenChannel::lockPath(QString::fromStdString(socket.string())).toStdString())))
            << "the lock file outlived its host";
    }
}

TEST(ReopenChannelProcesses, AFloodOfSilentPeersBeyondTheDescriptorLimitLeavesTheChannelAnswering) {
    testing::TempDir dir;
    const fs::path socket = dir / "channel.sock";
    // Fewer descriptors to spare than the channel's own cap: the accepts themselves fail.
    Host running(socket, dir / "running", 6);
    ASSERT_EQ(running.opening(), "listening");

    // 1100 peers that say nothing, all kept connected, then one that asks to reopen.
    const std::string flooded = peer({"flood", socket.string(), "1100"}, dir / "flood");
    EXPECT_EQ(flooded, "connected 1100\nok\n");
    // After the flood (its peers gone with their process), the channel still listens.
    EXPECT_EQ(peer({"send", socket.string(), "reopen\\n"}, dir / "after"), "ok\n");
    EXPECT_TRUE(testing::eventually([&] { return running.text() == "listening\nreopen\nreopen\n"; }, 10s))
        << running.text();
    running.process().terminate();
    EXPECT_EQ(running.process().waitUntilExit(10s), 0);
}

TEST(ReopenChannelProcesses, AHolderThatDoesNotAcknowledgeIsNotTakenForAHandOver) {
    struct Case {
        const char* reply;
        const char* opening;
    };
    // "-": the holder reads the request and closes without a word, as a launcher that stopped
    // listening for its end would cut it off.
    const Case cases[] = {{"ok\\n", "handed over"}, {"-", "unanswered"}, {"no\\n", "unanswered"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        testing::TempDir dir;
        const fs::path socket = dir / "channel.sock";
        ChildProcessOptions options;
        options.executable = testing::binaryDir() / "local_socket_peer";
        options.arguments = {"serve", socket.string(),
                             ReopenChannel::lockPath(QString::fromStdString(socket.string())).toStdString(), c.reply,
                             (dir / "served").string()};
        options.nullOutput = true;
        testing::TestChild holder(options);
        ASSERT_TRUE(testing::eventually([&] { return fs::exists(dir / "served"); }, 10s));
        ASSERT_TRUE(testing::eventually([&] { return testing::readText(dir / "served") == "ready\n"; }, 10s));

        Host start(socket, dir / "start");
        EXPECT_EQ(start.opening(), c.opening);
        EXPECT_EQ(start.process().waitUntilExit(10s), 0);
        EXPECT_NE(testing::readText(dir / "served").find("got reopen\n"), std::string::npos)
            << testing::readText(dir / "served");
    }
}

TEST(ReopenChannelProcesses, PeersAndHoldersOfAnotherUserAreNotAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can run a peer as another user";
    // A shared temporary directory, as /tmp is where no private runtime directory exists.
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms::all | fs::perms::sticky_bit);

    {
        SCOPED_TRACE("a peer of another user");
        const fs::path socket = dir / "ours.sock";
        Host running(socket, dir / "running");
        ASSERT_EQ(running.opening(), "listening");
        // Open to everyone, as a socket in a shared directory may be: only the check of the peer
        // stands between.
        fs::permissions(socket, fs::perms::all);
        EXPECT_EQ(peer({"--as-user", "65534", "send", socket.string(), "reopen\\n"}, dir / "stranger"), "");
        EXPECT_EQ(peer({"send", socket.string(), "reopen\\n"}, dir / "own"), "ok\n");
        EXPECT_TRUE(testing::eventually([&] { return running.text() == "listening\nreopen\n"; }, 10s))
            << running.text();
    }
    {
        SCOPED_TRACE("a name taken by another user");
        const fs::path socket = dir / "taken.sock";
        ChildProcessOptions options;
        options.executable = testing::binaryDir() / "local_socket_peer";
        options.arguments = {"--as-user", "65534", "serve", socket.string(),
                             ReopenChannel::lockPath(QString::fromStdString(socket.string())).toStdString(), "ok\\n",
                             (dir / "served").string()};
        options.nullOutput = true;
        testing::TestChild stranger(options);
        ASSERT_TRUE(testing::eventually(
            [&] { return fs::exists(dir / "served") && testing::readText(dir / "served") == "ready\n"; }, 10s));
        // It would say "ok", but it is not this user's launcher: the start runs on its own
        // rather than end on a stranger's word.
        Host start(socket, dir / "start");
        EXPECT_EQ(start.opening(), "alone");
        EXPECT_EQ(start.process().waitUntilExit(10s), 0);
        EXPECT_EQ(testing::readText(dir / "served").find("reopen"), std::string::npos)
            << "the request reached the stranger";
    }
}

}  // namespace
}  // namespace qelvan
