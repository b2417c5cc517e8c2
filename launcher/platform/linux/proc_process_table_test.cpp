#include "platform/process_table.h"

#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>

#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

// A child that sleeps until the test ends it.
ChildProcessOptions sleeper(const fs::path& program, Environment environment = {}) {
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = {"600"};
    options.environment = std::move(environment);
    options.nullOutput = true;
    return options;
}

// The child has replaced the spawning copy of this program once its executable is the new one
// and its arguments are in place (the kernel sets them up a moment after the executable).
void waitForExec(const ProcessTable& table, pid_t pid, const fs::path& program) {
    for (int i = 0; i < 500; ++i) {
        auto path = table.executablePath(pid);
        if (path && fs::path(*path).filename() == program.filename() &&
            !table.argumentArea(pid).commandLine.empty())
            return;
        table.pause(0.01);
    }
    FAIL() << "child never ran " << program;
}

TEST(ProcProcessTable, ListsAndDescribesProcesses) {
    auto table = makeProcessTable();
    EXPECT_EQ(table->ownPID(), ::getpid());
    EXPECT_EQ(table->realUserID(), ::getuid());

    testing::TestChild child(sleeper("/bin/sleep", {{"WINEPREFIX", "/tmp/prefix"}, {"A", "1"}}));
    pid_t pid = child.pid();
    waitForExec(*table, pid, "sleep");

    auto pids = table->processIdentifiers();
    EXPECT_NE(std::find(pids.begin(), pids.end(), ::getpid()), pids.end());
    EXPECT_NE(std::find(pids.begin(), pids.end(), pid), pids.end());
    EXPECT_TRUE(std::is_sorted(pids.begin(), pids.end()));

    auto record = table->record(pid);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->realUserID, ::getuid());
    EXPECT_EQ(record->parentPID, ::getpid());
    // Both on the clock that counts from boot: the child started just now.
    EXPECT_LT(std::fabs(table->now() - record->startTime), 5.0) << std::fixed << record->startTime;
    // The start time comes from the kernel's records alone, so it reads the same at every call
    // (the dock bridge and the launcher compare it across processes).
    auto start = processStartTime(pid);
    ASSERT_TRUE(start);
    EXPECT_EQ(record->start, *start);
    EXPECT_LT(start->microseconds, 1000000u);
    table->pause(0.02);
    EXPECT_EQ(processStartTime(pid), start);
    EXPECT_EQ(table->record(pid)->start, *start);

    EXPECT_EQ(table->executablePath(pid), fs::canonical("/bin/sleep").string());

    auto area = table->argumentArea(pid);
    EXPECT_EQ(area.sizeError, 0);
    EXPECT_EQ(area.readError, 0);
    EXPECT_EQ(area.commandLine, std::string("/bin/sleep\0" "600\0", 15));
    EXPECT_EQ(area.environment, std::string("A=1\0WINEPREFIX=/tmp/prefix\0", 27));
    EXPECT_TRUE(table->isAlive(pid));
}

double bootClockSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The start time is the kernel's own record, the start ticks counted from boot, and nothing
// derived from the wall clock: a step of the wall clock (an NTP correction, a user setting the
// time) cannot move it, so a process's report never stops matching the launcher's reading.
TEST(ProcProcessTable, StartTimeIsTheKernelsTicksSinceBoot) {
    testing::TestChild child(sleeper("/bin/sleep"));
    for (pid_t pid : {::getpid(), child.pid(), pid_t(1)}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        for (int number = 3; number <= 22; ++number) fields >> field;
        const std::uint64_t ticks = std::stoull(field);
        const auto perSecond = static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK));

        auto start = processStartTime(pid);
        ASSERT_TRUE(start) << pid;
        EXPECT_EQ(start->seconds, ticks / perSecond) << pid;
        EXPECT_EQ(start->microseconds, ticks % perSecond * 1000000 / perSecond) << pid;
    }
    auto start = processStartTime(child.pid());
    const double started = static_cast<double>(start->seconds) + static_cast<double>(start->microseconds) / 1e6;
    EXPECT_LT(std::fabs(bootClockSeconds() - started), 5.0) << std::fixed << started;
}

TEST(ProcProcessTable, ProcessThatHasGoneIsAbsent) {
    auto table = makeProcessTable();
    testing::TestChild child(sleeper("/bin/sleep"));
    pid_t pid = child.pid();
    child.kill();
    EXPECT_FALSE(table->isAlive(pid));
    EXPECT_FALSE(table->record(pid));
    EXPECT_FALSE(table->executablePath(pid));
    EXPECT_FALSE(processStartTime(pid));
    auto area = table->argumentArea(pid);
    EXPECT_NE(area.sizeError, 0);
    EXPECT_TRUE(area.commandLine.empty());
}

TEST(ProcProcessTable, ExecutableRemovedAfterStartKeepsItsPath) {
    testing::TempDir temp;
    fs::path program = temp / "wine64";
    fs::copy_file("/bin/sleep", program);
    fs::permissions(program, fs::perms::owner_all);
    auto table = makeProcessTable();
    // A prefix of its own, as a process named like Wine's loader has (see dock_session_test).
    testing::TestChild child(sleeper(program, {{"WINEPREFIX", (temp / "prefix").string()}}));
    waitForExec(*table, child.pid(), program);
    fs::remove(program);
    EXPECT_EQ(table->executablePath(child.pid()), fs::canonical(temp.path()) / "wine64");
}

TEST(ProcProcessTable, ClocksMove) {
    auto table = makeProcessTable();
    // The base of start times: seconds since boot.
    EXPECT_LT(std::fabs(table->now() - bootClockSeconds()), 1.0) << std::fixed << table->now();
    // A pause lasts at least as long as asked, its whole seconds and its fraction; one of no
    // length, or a negative one, returns.
    for (double seconds : {0.0, -1.0, 0.05, 1.02}) {
        double before = table->steadyNow();
        table->pause(seconds);
        double after = table->steadyNow();
        // A microsecond for the rounding of the clocks' readings into seconds.
        EXPECT_GE(after - before, std::max(seconds, 0.0) - 1e-6) << seconds;
    }
}

}  // namespace
}  // namespace qelvan
