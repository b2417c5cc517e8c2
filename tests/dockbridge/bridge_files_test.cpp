// The bridge's file side driven in this process: the state file, activation requests and the
// session check of one watchdog tick.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>

#include "dockbridge/activation_request.h"
#include "dockbridge/bridge_state.h"
#include "dockbridge/state_publisher.h"
#include "dockbridge/watchdog_tick.h"
#include "platform/process_start_time.h"
#include "support/test_support.h"

namespace qelvan::dockbridge {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// This process plays both the launcher and the bridged process: parentPID and pid are its own, so
// the parent check passes and the file names carry a pid the tests can compute. The tests call the
// bridge's functions directly with state_, without starting a second process.
class BridgeFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(session_);
        std::strncpy(state_.sessionDirectory, session_.c_str(), sizeof state_.sessionDirectory - 1);
        state_.parentPID = static_cast<std::int32_t>(::getpid());  // this test stands in for the launcher
        state_.pid = static_cast<std::int32_t>(::getpid());
        state_.track = true;
        state_.enabled = true;
        state_.sessionFd = ::open(session_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(state_.sessionFd, 0);
    }
    void TearDown() override {
        if (state_.sessionFd >= 0) ::close(state_.sessionFd);
    }

    fs::path stateFile() const { return session_ / (std::to_string(::getpid()) + ".json"); }
    fs::path requestFile() const { return session_ / ("activate-" + std::to_string(::getpid()) + ".request"); }

    TempDir temp_;
    fs::path session_ = temp_ / "session";
    BridgeState state_;
};

TEST_F(BridgeFilesTest, StateFileHoldsTheProcessAndItsStartTime) {
    state_.hasClientRole = state_.isMainClient = true;
    state_.wantsDock = true;
    state_.lastActive = 819000000.25;
    publishState(state_, true);

    std::string text = readText(stateFile());
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos) << "compact: " << text;
    auto object = nlohmann::json::parse(text);
    auto start = processStartTime(::getpid());
    ASSERT_TRUE(start);
    // Comparing parsed objects ignores the order of keys but fails on a missing or an additional
    // one, so this fixes the whole set of seven.
    EXPECT_EQ(object, nlohmann::json::parse(R"({"pid":)" + std::to_string(::getpid()) +
                                            R"(,"startSec":)" + std::to_string(start->seconds) +
                                            R"(,"startUsec":)" + std::to_string(start->microseconds) +
                                            R"(,"gui":true,"active":819000000.25,"window":true,"mainClient":true})"));
    // The library's equality lets an integer match a float of the same value, so the kinds of
    // number are checked separately.
    EXPECT_TRUE(object["startSec"].is_number_unsigned());
    EXPECT_TRUE(object["active"].is_number());

    // Never active is a plain zero; the flags follow the state.
    state_.lastActive = 0;
    state_.wantsDock = false;
    state_.isMainClient = false;
    // The second argument becomes "window", while "gui" comes from wantsDock. The process still
    // reports with both off because hasClientRole stays set.
    publishState(state_, false);
    object = nlohmann::json::parse(readText(stateFile()));
    EXPECT_EQ(object["active"], 0);
    EXPECT_EQ(object["gui"], false);
    EXPECT_EQ(object["window"], false);
    EXPECT_EQ(object["mainClient"], false);
    // Only the state file itself: the temporary file went by rename.
    EXPECT_EQ(std::distance(fs::directory_iterator(session_), fs::directory_iterator()), 1);
}

// A state file is written when enabled and track are both set and at least one of wantsDock and
// clientRole is too; the last two rows show that neither of the first pair can be left out.
TEST_F(BridgeFilesTest, OnlyTrackedProcessesOfTheClientOrWantingTheDockReport) {
    struct Row {
        const char* what;
        bool enabled, track, wantsDock, clientRole, writes;
    } rows[] = {
        {"updater or client", true, true, false, true, true},
        {"wants the taskbar", true, true, true, false, true},
        {"other Wine process", true, true, false, false, false},
        {"not tracked", true, false, true, true, false},
        {"not enabled", false, true, true, true, false},
    };
    for (const auto& row : rows) {
        fs::remove(stateFile());
        // The state remembers across rows what it last published. With the file removed and the
        // length back at 0, each row starts as if nothing had been written; otherwise a row could
        // be passed over as unchanged.
        state_.lastPublishedLength = 0;
        state_.enabled = row.enabled;
        state_.track = row.track;
        state_.wantsDock = row.wantsDock;
        state_.hasClientRole = row.clientRole;
        publishState(state_, false);
        EXPECT_EQ(fs::exists(stateFile()), row.writes) << row.what;
    }
}

TEST_F(BridgeFilesTest, UnchangedStateIsWrittenOnceAndAChangeAgain) {
    state_.hasClientRole = true;
    publishState(state_, false);
    struct stat first;
    ASSERT_EQ(::stat(stateFile().c_str(), &first), 0);
    for (int tick = 0; tick < 3; ++tick) EXPECT_EQ(watchdogFileWork(state_, false), TickOutcome::idle);
    struct stat later;
    ASSERT_EQ(::stat(stateFile().c_str(), &later), 0);
    // A write goes through a temporary file and a rename, so a rewrite would bring in another
    // inode. The time is compared too, since a freed inode number can be used again.
    EXPECT_EQ(later.st_ino, first.st_ino);
    EXPECT_EQ(later.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

    watchdogFileWork(state_, true);
    EXPECT_EQ(nlohmann::json::parse(readText(stateFile()))["window"], true);
}

TEST_F(BridgeFilesTest, FailedWriteIsTriedAgainAndLeavesNoTemporaryFile) {
    state_.hasClientRole = true;
    // A directory where the state file must go makes the rename fail, even for root.
    fs::create_directory(stateFile());
    publishState(state_, false);
    EXPECT_TRUE(fs::is_directory(stateFile()));
    // A length of 0 means nothing counts as published, so the second call below writes although
    // the state itself has not changed.
    EXPECT_EQ(state_.lastPublishedLength, 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(session_), fs::directory_iterator()), 1);

    fs::remove(stateFile());
    publishState(state_, false);
    EXPECT_EQ(nlohmann::json::parse(readText(stateFile()))["pid"], ::getpid());
}

TEST_F(BridgeFilesTest, TemporaryNameNeverLeadsOutOfTheSession) {
    state_.hasClientRole = true;
    // Something left at the temporary name, here a link to a file outside: the link is
    // replaced, the file it names is untouched.
    fs::path outside = temp_ / "outside.txt";
    writeText(outside, "keep");
    fs::path temporary = session_ / ("." + std::to_string(::getpid()) + ".json.tmp");
    fs::create_symlink(outside, temporary);
    publishState(state_, false);
    EXPECT_EQ(readText(outside), "keep");
    // symlink_status looks at the name itself and does not follow it. Had the writer written
    // through the link, "keep" would be gone; had it renamed the link into place, the state file
    // would not be a regular file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(stateFile())));
}

// The token in the file decides, not the file's age or identity, and just the latest one is
// remembered: the run A, A, B, A gives three requests.
TEST_F(BridgeFilesTest, EachNewTokenIsOneRequest) {
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "no file";
    writeText(requestFile(), "");
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "empty";
    writeText(requestFile(), "6F1E2D3C-0000-4000-8000-00000000000A");
    EXPECT_TRUE(takeNewActivationRequest(state_));
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "the same file read again";
    writeText(requestFile(), "6F1E2D3C-0000-4000-8000-00000000000A");
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "the same token written again";
    writeText(requestFile(), "6F1E2D3C-0000-4000-8000-00000000000B");
    EXPECT_TRUE(takeNewActivationRequest(state_));
    writeText(requestFile(), "6F1E2D3C-0000-4000-8000-00000000000A");
    EXPECT_TRUE(takeNewActivationRequest(state_)) << "an older token is new again";
}

TEST_F(BridgeFilesTest, WhatIsNotAPlainTextRequestIsIgnored) {
    fs::path target = temp_ / "token";
    writeText(target, "6F1E2D3C-0000-4000-8000-00000000000C");
    fs::create_symlink(target, requestFile());
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "a link";
    fs::remove(requestFile());

    // A FIFO nobody writes to must not block the tick.
    ASSERT_EQ(::mkfifo(requestFile().c_str(), 0600), 0);
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "a FIFO";
    fs::remove(requestFile());

    fs::create_directory(requestFile());
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "a directory";
    fs::remove(requestFile());

    // One byte over the limit is refused whole rather than cut: a cut text would be a new token
    // and return true.
    writeText(requestFile(), std::string(kRequestLimit + 1, 'A'));
    EXPECT_FALSE(takeNewActivationRequest(state_)) << "too long";
    writeText(requestFile(), std::string(kRequestLimit, 'A'));
    EXPECT_TRUE(takeNewActivationRequest(state_)) << "at the limit";

    using namespace std::string_literals;
    // The s suffix keeps the NUL inside the first text. The others break UTF-8 in turn: bytes that
    // never occur in it, an overlong form, a surrogate, and a sequence of three bytes that stops
    // after two.
    for (const std::string& bytes : {"ab\0cd"s, "\xff\xfe"s, "\xc0\xaf"s, "\xed\xa0\x80"s, "abc\xe4\xb8"s}) {
        writeText(requestFile(), bytes);
        EXPECT_FALSE(takeNewActivationRequest(state_)) << "not text: " << ::testing::PrintToString(bytes);
    }
    writeText(requestFile(), "令牌-1");
    EXPECT_TRUE(takeNewActivationRequest(state_)) << "UTF-8 text";
}

TEST_F(BridgeFilesTest, RequestsAreReadOnlyWhileTheProcessWantsTheDock) {
    writeText(requestFile(), "6F1E2D3C-0000-4000-8000-00000000000D");
    // The request stays unread rather than used up: the same file gives restore once wantsDock is
    // set, and idle again when its token is known.
    EXPECT_EQ(watchdogFileWork(state_, false), TickOutcome::idle);
    state_.wantsDock = true;
    EXPECT_EQ(watchdogFileWork(state_, false), TickOutcome::restore);
    EXPECT_EQ(watchdogFileWork(state_, false), TickOutcome::idle);
}

TEST_F(BridgeFilesTest, SessionEndsWithoutParentOrDirectory) {
    EXPECT_EQ(watchdogFileWork(state_, false), TickOutcome::idle);
    // The row that removes the directory has to come last, because the rows share it; its parent
    // is alive, so the missing directory alone ends the session.
    struct Row {
        const char* what;
        std::int32_t parent;
        bool removeDirectory;
    } rows[] = {
        {"parent below 2", 1, false},
        {"parent gone", 0x3ffffff0, false},  // beyond any pid the kernel hands out
        {"directory gone", static_cast<std::int32_t>(::getpid()), true},
    };
    for (const auto& row : rows) {
        // The tick clears enabled when the session is over. Working on a copy keeps state_ enabled
        // for the next row.
        BridgeState state = state_;
        state.parentPID = row.parent;
        // The open descriptor outlives the removal, so being open does not prove that the session
        // still exists.
        if (row.removeDirectory) fs::remove_all(session_);
        EXPECT_EQ(watchdogFileWork(state, false), TickOutcome::sessionOver) << row.what;
        EXPECT_FALSE(state.enabled) << row.what;
    }
}

}  // namespace
}  // namespace qelvan::dockbridge
