// One application per support directory: a second start hands "reopen" to the first and ends.

#include "app/reopen_channel.h"

#include <gtest/gtest.h>

#include <QLocalSocket>

#include <chrono>

#include "app_support/qt_display.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Runtime {
    testing::TempDir dir;
    fs::path runtime = dir / "runtime";
    Runtime() { fs::create_directories(runtime); }
};

TEST(ReopenChannel, TheSocketIsNamedAfterTheSupportDirectory) {
    const QString first = ReopenChannel::socketPath("/run/user/1000", "/home/a/Application Support/QelvanStudio/A");
    EXPECT_TRUE(first.startsWith("/run/user/1000/qelvanstudio-")) << first.toStdString();
    EXPECT_EQ(first, ReopenChannel::socketPath("/run/user/1000", "/home/a/Application Support/QelvanStudio/A"));
    EXPECT_NE(first, ReopenChannel::socketPath("/run/user/1000", "/home/a/Application Support/QelvanStudio/B"));
}

TEST(ReopenChannel, ASecondStartOfTheLauncherHandsReopenToTheFirstAndEndsBeforeItStarts) {
    Runtime temporary;
    const fs::path home = temporary.dir / "home";
    fs::create_directories(home);
    testing::TestBundle bundle = testing::makeTestBundle(temporary.dir / "out");
    const QString socket = ReopenChannel::socketPath(temporary.runtime, testing::supportRootFor(home));

    ReopenChannel running;
    int reopened = 0;
    ASSERT_TRUE(running.listen(socket, [&] { ++reopened; }));

    ChildProcessOptions options;
    options.executable = bundle.executable;
    options.environment = testing::launcherEnvironment(home);
    options.environment["DISPLAY"] = testing::qtDisplayName();
    options.environment["XDG_RUNTIME_DIR"] = temporary.runtime.string();
    options.nullOutput = true;
    testing::TestChild second(options);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !second.isRunning() && reopened > 0; }, 20s));
    EXPECT_EQ(second.waitUntilExit(1s), 0);
    EXPECT_EQ(reopened, 1);
    // No launcher was made: it would have written its launch log.
    EXPECT_FALSE(fs::exists(home / ".local/share/Logs")) << "the second start configured a launcher";
}

TEST(ReopenChannel, ALiveSocketIsKeptAndAStaleOneReplaced) {
    Runtime temporary;
    const QString socket = QString::fromStdString((temporary.runtime / "channel.sock").string());
    int first = 0, second = 0;
    {
        ReopenChannel running;
        ASSERT_TRUE(running.listen(socket, [&] { ++first; }));
        ReopenChannel other;
        EXPECT_FALSE(other.listen(socket, [&] { ++second; })) << "took over a socket that answers";
        EXPECT_TRUE(ReopenChannel::handOver(socket));
        EXPECT_TRUE(testing::processEventsUntil([&] { return first == 1; }));
        EXPECT_EQ(second, 0);
    }
    EXPECT_FALSE(ReopenChannel::handOver(socket)) << "nobody listens any more";

    // What a killed application leaves: a file where the socket was, which nothing answers.
    testing::writeText(temporary.runtime / "channel.sock", "");
    ReopenChannel next;
    ASSERT_TRUE(next.listen(socket, [&] { ++second; }));
    EXPECT_TRUE(ReopenChannel::handOver(socket));
    EXPECT_TRUE(testing::processEventsUntil([&] { return second == 1; }));
}

TEST(ReopenChannel, OnlyAnExactReopenCounts) {
    Runtime temporary;
    const QString socket = QString::fromStdString((temporary.runtime / "channel.sock").string());
    int reopened = 0;
    ReopenChannel running;
    ASSERT_TRUE(running.listen(socket, [&] { ++reopened; }));
    for (const QByteArray& message : {QByteArray("quit\n"), QByteArray("reopen now\n"), QByteArray(200, 'r')}) {
        QLocalSocket peer;
        peer.connectToServer(socket);
        ASSERT_TRUE(peer.waitForConnected(1000));
        peer.write(message);
        peer.waitForBytesWritten(1000);
        testing::processEventsFor(100ms);
    }
    EXPECT_EQ(reopened, 0);
    EXPECT_TRUE(ReopenChannel::handOver(socket));
    EXPECT_TRUE(testing::processEventsUntil([&] { return reopened == 1; }));
}

}  // namespace
}  // namespace qelvan
