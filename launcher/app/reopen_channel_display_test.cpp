// One application per support directory: a second start hands "reopen" to the first, which
// acknowledges it, and ends.

#include "app/reopen_channel.h"

#include <gtest/gtest.h>

#include <QLocalSocket>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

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
    ASSERT_EQ(running.open(socket, [&] { ++reopened; }), ReopenChannel::Opening::listening);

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

TEST(ReopenChannel, ASecondStartWhoseRequestIsNotAnsweredEndsWithoutOpeningAnything) {
    Runtime temporary;
    const fs::path home = temporary.dir / "home";
    fs::create_directories(home);
    testing::TestBundle bundle = testing::makeTestBundle(temporary.dir / "out");
    const QString socket = ReopenChannel::socketPath(temporary.runtime, testing::supportRootFor(home));

    // A holder of the name that takes the request and closes without a word, as one that has
    // stopped answering would.
    ChildProcessOptions holding;
    holding.executable = testing::binaryDir() / "local_socket_peer";
    holding.arguments = {"serve", socket.toStdString(), ReopenChannel::lockPath(socket).toStdString(), "-",
                         (temporary.dir / "served").string()};
    holding.nullOutput = true;
    testing::TestChild holder(holding);
    ASSERT_TRUE(testing::eventually([&] {
        return fs::exists(temporary.dir / "served") && testing::readText(temporary.dir / "served") == "ready\n";
    }));

    ChildProcessOptions options;
    options.executable = bundle.executable;
    options.environment = testing::launcherEnvironment(home);
    options.environment["DISPLAY"] = testing::qtDisplayName();
    options.environment["XDG_RUNTIME_DIR"] = temporary.runtime.string();
    options.nullOutput = true;
    testing::TestChild second(options);
    EXPECT_EQ(second.waitUntilExit(20s), 1);
    EXPECT_NE(testing::readText(temporary.dir / "served").find("got reopen\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(home / ".local/share/Logs")) << "the start ran beside the holder";
}

// A request from a peer in this process; the answer it got (empty when cut off unanswered).
QByteArray ask(const QString& socket, const QByteArray& message) {
    QLocalSocket peer;
    peer.connectToServer(socket);
    if (!peer.waitForConnected(1000)) return "(not connected)";
    peer.write(message);
    peer.flush();
    QByteArray answer;
    testing::processEventsUntil(
        [&] {
            answer += peer.readAll();
            return answer.contains('\n') || peer.state() == QLocalSocket::UnconnectedState;
        },
        5s);
    return answer + peer.readAll();
}

TEST(ReopenChannel, WhatADeadApplicationLeftIsTakenOverAndClosingLetsGoOfTheName) {
    Runtime temporary;
    const fs::path path = temporary.runtime / "channel.sock";
    const QString socket = QString::fromStdString(path.string());
    // What a killed application leaves: a file where the socket was and its lock file, which
    // nothing holds any more.
    testing::writeText(path, "");
    testing::writeText(ReopenChannel::lockPath(socket).toStdString(), "");
    int reopened = 0;
    {
        ReopenChannel running;
        ASSERT_EQ(running.open(socket, [&] { ++reopened; }), ReopenChannel::Opening::listening);
        EXPECT_EQ(ask(socket, ReopenChannel::kRequest), ReopenChannel::kAcknowledgement);
        EXPECT_EQ(reopened, 1);

        // Closed for the end of the session: nobody answers any more and the name is free at
        // once, while the object (and the application) live on.
        running.close();
        EXPECT_FALSE(running.listening());
        EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
        EXPECT_FALSE(fs::exists(fs::symlink_status(ReopenChannel::lockPath(socket).toStdString())));
        EXPECT_EQ(ask(socket, ReopenChannel::kRequest), "(not connected)");
        ReopenChannel next;
        EXPECT_EQ(next.open(socket, [&] { reopened += 10; }), ReopenChannel::Opening::listening);
        EXPECT_EQ(ask(socket, ReopenChannel::kRequest), ReopenChannel::kAcknowledgement);
        running.close();  // a second close leaves the new holder alone
        EXPECT_TRUE(next.listening());
        EXPECT_EQ(ask(socket, ReopenChannel::kRequest), ReopenChannel::kAcknowledgement);
    }
    EXPECT_EQ(reopened, 21);
}

TEST(ReopenChannel, OnlyAnExactReopenIsAnsweredAndCounts) {
    Runtime temporary;
    const QString socket = QString::fromStdString((temporary.runtime / "channel.sock").string());
    int reopened = 0;
    ReopenChannel running;
    ASSERT_EQ(running.open(socket, [&] { ++reopened; }), ReopenChannel::Opening::listening);
    for (const QByteArray& message : {QByteArray("quit\n"), QByteArray("reopen now\n"), QByteArray(200, 'r')}) {
        SCOPED_TRACE(message.left(20).toStdString());
        EXPECT_EQ(ask(socket, message), "");
    }
    EXPECT_EQ(reopened, 0);
    EXPECT_EQ(ask(socket, ReopenChannel::kRequest), ReopenChannel::kAcknowledgement);
    EXPECT_EQ(reopened, 1);
}

TEST(ReopenChannel, SilentPeersAreCappedAndLetGoInTime) {
    Runtime temporary;
    const QString socket = QString::fromStdString((temporary.runtime / "channel.sock").string());
    int reopened = 0;
    ReopenChannel running;
    ASSERT_EQ(running.open(socket, [&] { ++reopened; }), ReopenChannel::Opening::listening);
    std::vector<std::unique_ptr<QLocalSocket>> silent;
    for (int i = 0; i < 3 * ReopenChannel::kConnectionCap; ++i) {
        silent.push_back(std::make_unique<QLocalSocket>());
        silent.back()->connectToServer(socket);
        ASSERT_TRUE(silent.back()->waitForConnected(1000));
    }
    testing::processEventsUntil([&] { return running.waitingConnections() == ReopenChannel::kConnectionCap; }, 5s);
    EXPECT_EQ(running.waitingConnections(), ReopenChannel::kConnectionCap);
    // The oldest made room for the newest; a request behind them all is still answered.
    EXPECT_EQ(ask(socket, ReopenChannel::kRequest), ReopenChannel::kAcknowledgement);
    EXPECT_EQ(reopened, 1);
    // Their time is up well before the test's own limit would be.
    EXPECT_TRUE(testing::processEventsUntil([&] { return running.waitingConnections() == 0; },
                                            ReopenChannel::kConnectionLimit + 5s));
    // Every silent peer sees its connection end.
    EXPECT_TRUE(testing::processEventsUntil(
        [&] {
            return std::all_of(silent.begin(), silent.end(),
                               [](const auto& peer) { return peer->state() == QLocalSocket::UnconnectedState; });
        },
        5s));
}

}  // namespace
}  // namespace qelvan
