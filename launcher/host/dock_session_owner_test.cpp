/*
 * Checks the owner record and staging name as text, then reading a record from disk, then liveness
 * against real processes. The text cases need no files, the reading cases put different things at
 * the record's path in turn, and the liveness cases use this process, a child that has exited and
 * a zombie made on purpose.
 */
#include "host/dock_session_owner.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readText;
using testing::TempDir;
using testing::TestChild;
using testing::writeText;
using Owner = DockSessionOwner::Owner;

TEST(DockSessionOwner, RecordsAndStagingNamesRoundTripAndRejectWhatIsNotOne) {
    const Owner owner{4242, {123456, 789}};
    // Compared as exact text, so a change of key names, key order or spacing shows up here.
    EXPECT_EQ(DockSessionOwner::record(owner), R"({"pid":4242,"startSec":123456,"startUsec":789})");
    EXPECT_EQ(DockSessionOwner::parseRecord(DockSessionOwner::record(owner)), owner);
    const std::string staging = DockSessionOwner::stagingName("1B4E28BA-2FA1-41D2-883F-0016D3CCA427", owner);
    EXPECT_EQ(staging, ".qelvanstudio-dock-1B4E28BA-2FA1-41D2-883F-0016D3CCA427.4242.123456.789");
    EXPECT_EQ(DockSessionOwner::ofStagingName(staging), owner);

    // Each text breaks one rule or more: no object, a missing key, a pid below 2, a negative,
    // fractional or quoted number, a pid beyond int32, or a start time of 2^64, one more than
    // uint64 holds.
    for (const char* text : {"", "{}", "[4242]", "not json", R"({"pid":1,"startSec":1,"startUsec":1})",
                             R"({"pid":-5,"startSec":1,"startUsec":1})", R"({"pid":4242,"startSec":1})",
                             R"({"pid":4242,"startSec":-1,"startUsec":1})", R"({"pid":4242.5,"startSec":1,"startUsec":1})",
                             R"({"pid":"4242","startSec":1,"startUsec":1})", R"({"pid":4294967296,"startSec":1,"startUsec":1})",
                             R"({"pid":4242,"startSec":18446744073709551616,"startUsec":1})"})
        EXPECT_FALSE(DockSessionOwner::parseRecord(text)) << text;
    // All three keys are valid here; only the 300 characters of padding, which push the text past
    // the 256-byte limit, make it fail.
    EXPECT_FALSE(DockSessionOwner::parseRecord(R"({"pid":4242,"startSec":1,"startUsec":1,"pad":")" +
                                               std::string(300, 'x') + "\"}"));

    // In order: no leading dot, an empty UUID, a dot inside the UUID, a piece too few, pid 1, a
    // minus sign, trailing text, a plus sign, a pid too large for int32, and an empty piece.
    for (const char* name : {"qelvanstudio-dock-1B4E28BA.4242.1.2", ".qelvanstudio-dock-.4242.1.2",
                             ".qelvanstudio-dock-A.B.4242.1.2", ".qelvanstudio-dock-A.4242.1", ".qelvanstudio-dock-A.1.1.2",
                             ".qelvanstudio-dock-A.4242.1.-2", ".qelvanstudio-dock-A.4242.1.2x", ".qelvanstudio-dock-A.+42.1.2",
                             ".qelvanstudio-dock-A.99999999999.1.2", ".qelvanstudio-dock-A.4242..2"})
        EXPECT_FALSE(DockSessionOwner::ofStagingName(name)) << name;
}

TEST(DockSessionOwner, TheRecordIsReadWithoutFollowingALink) {
    TempDir dir;
    const Owner owner{4242, {1, 2}};
    EXPECT_FALSE(DockSessionOwner::readRecord(testing::hostFiles(), dir.path()));
    writeText(dir / "elsewhere", DockSessionOwner::record(owner));
    // The link leads to a valid record, so the refusal can only come from the link, not from the
    // content.
    fs::create_symlink(dir / "elsewhere", dir / "launcher.owner");
    EXPECT_FALSE(DockSessionOwner::readRecord(testing::hostFiles(), dir.path()));
    fs::remove(dir / "launcher.owner");
    writeText(dir / "launcher.owner", DockSessionOwner::record(owner));
    EXPECT_EQ(DockSessionOwner::readRecord(testing::hostFiles(), dir.path()), owner);
    // A directory in its place is no record either.
    fs::remove(dir / "launcher.owner");
    fs::create_directory(dir / "launcher.owner");
    EXPECT_FALSE(DockSessionOwner::readRecord(testing::hostFiles(), dir.path()));
}

// A launcher runs while its pid names a process that started when it did and has not ended: a
// process that exited, one that took over its pid (another start time) and a zombie are gone.
TEST(DockSessionOwner, RunningMeansThatVeryProcessStillRuns) {
    auto table = makeProcessTable();
    auto self = DockSessionOwner::self(*table);
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pid, ::getpid());
    EXPECT_TRUE(DockSessionOwner::isRunning(*table, *self));
    // One field is changed at a time, here and on the next line, which shows that seconds and
    // microseconds both count.
    EXPECT_FALSE(DockSessionOwner::isRunning(*table, Owner{self->pid, {self->start.seconds + 1, self->start.microseconds}}));
    EXPECT_FALSE(DockSessionOwner::isRunning(*table, Owner{self->pid, {self->start.seconds, self->start.microseconds + 1}}));

    ChildProcessOptions options;
    options.executable = "/bin/true";
    options.nullOutput = true;
    TestChild ended(options);
    const pid_t pid = ended.pid();
    std::optional<Owner> child;
    // /bin/true may end at once, so its start time might no longer be readable; the check below is
    // then skipped instead of failing.
    if (auto record = table->record(pid)) child = Owner{pid, record->start};
    EXPECT_EQ(ended.waitUntilExit(), 0);
    if (child) {
        EXPECT_FALSE(DockSessionOwner::isRunning(*table, *child));
    }

    // A child of a process that never reaps it stays a zombie. It ends only once its parent
    // is sleep(1): the shell before it would reap a child that ended early.
    TempDir dir;
    options.executable = "/bin/sh";
    // The outer shell starts the inner one in the background, writes its pid to the file and
    // becomes sleep through exec, keeping its own pid. The inner shell loops until its parent is
    // called sleep, then exits, and sleep never waits for it.
    options.arguments = {"-c", "/bin/sh -c 'until [ \"$(cat /proc/$PPID/comm)\" = sleep ]; do sleep 0.01; done' & echo $! > '" +
                                   (dir / "zombie").string() + "'; exec sleep 30"};
    TestChild parent(options);
    pid_t zombie = 0;
    for (int i = 0; i < 500 && zombie == 0; ++i) {
        std::this_thread::sleep_for(10ms);
        const std::string text = fs::exists(dir / "zombie") ? readText(dir / "zombie") : std::string();
        // The file can exist before the pid is fully written. echo puts the newline last, so its
        // presence means the number is complete.
        if (!text.empty() && text.back() == '\n') zombie = std::stoi(text);
    }
    ASSERT_NE(zombie, 0);
    // Waits up to about five seconds for the inner shell to exit, which shows as its executable
    // path going absent.
    for (int i = 0; i < 500 && table->executablePath(zombie); ++i) std::this_thread::sleep_for(10ms);
    auto record = table->record(zombie);
    ASSERT_TRUE(record) << "the zombie keeps its entry";
    // The owner is built from the zombie's own record, so pid and start time match and only the
    // missing executable path can make the answer false.
    EXPECT_FALSE(DockSessionOwner::isRunning(*table, Owner{zombie, record->start}));
}

}  // namespace
}  // namespace qelvan
