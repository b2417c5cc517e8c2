#include "host/dock_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <limits>
#include <regex>

#include "base/error.h"
#include "dockbridge/bridged_process.h"
#include "host/dock_session_owner.h"
#include "platform/architecture_selector.h"
#include "platform/linux/posix_files.h"
#include "platform/process_start_time.h"
#include "support/delegating_process_table.h"
#include "support/faulty_file_system.h"
#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// The host's process table, seen as another user would see it: every process belongs to
// someone else.
class ForeignUserTable : public testing::DelegatingProcessTable {
public:
    using DelegatingProcessTable::DelegatingProcessTable;
    uid_t realUserID() const override { return host_.realUserID() + 1; }
};

// An engine root reached through a link, a bridge file, and a process whose executable lies
// inside the engine (a copy of sleep) beside one whose executable does not.
struct SessionFixture {
    TempDir dir;
    std::unique_ptr<ProcessTable> table = makeProcessTable();
    fs::path engine = dir / "engine";
    fs::path bridge = dir / "Frameworks/QelvanStudioDockBridge.so";
    fs::path temporary = dir / "tmp";

    SessionFixture() {
        fs::create_directories(engine / "lib/wine");
        fs::create_directories(temporary);
        fs::create_directories(bridge.parent_path());
        fs::create_symlink(engine, dir / "engine-link");
        fs::copy_file("/bin/sleep", engine / "lib/wine/wine64");
        writeText(bridge, "");
    }
    // Processes named like Wine's loader carry a prefix of their own, as Wine's do: the launcher's
    // idle guard, in tests running beside this one, counts one without a prefix as a stranger
    // and refuses to change its own prefix.
    Environment wineLike() const { return {{"WINEPREFIX", (dir / "prefix").string()}}; }
    std::unique_ptr<DockSession> session(const ProcessTable* processes = nullptr) {
        return std::make_unique<DockSession>(dir / "engine-link", bridge, dir / "AppIcon.png", temporary,
                                             testing::hostFiles(), processes ? *processes : *table);
    }
    testing::TestChild start(const fs::path& program) {
        ChildProcessOptions options;
        options.executable = program;
        options.arguments = {"600"};
        options.environment = wineLike();
        options.nullOutput = true;
        return testing::TestChild(options);
    }
};

// Waits until the child runs `program` (it starts as a copy of the test program).
void waitForExec(const ProcessTable& table, pid_t pid, const fs::path& program) {
    for (int i = 0; i < 500; ++i) {
        if (table.executablePath(pid) == fs::canonical(program).string()) return;
        table.pause(0.01);
    }
    FAIL() << "child never ran " << program;
}

std::string stateOf(std::int32_t pid, ProcessStartTime start, const std::string& rest = "") {
    return "{\"pid\":" + std::to_string(pid) + ",\"startSec\":" + std::to_string(start.seconds) +
           ",\"startUsec\":" + std::to_string(start.microseconds) + rest + "}";
}

TEST(DockSession, DirectoryNameModeAndArguments) {
    SessionFixture f;
    auto session = f.session();
    EXPECT_EQ(session->engineRoot(), fs::canonical(f.engine).string());
    EXPECT_EQ(session->directory().parent_path(), f.temporary);
    EXPECT_TRUE(std::regex_match(session->directory().filename().string(),
                                 std::regex("qelvanstudio-dock-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")))
        << session->directory();
    struct stat status{};
    ASSERT_EQ(::stat(session->directory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);

    const std::string pid = std::to_string(::getpid());
    const std::vector<std::string> common = {
        "x86_64",
        "/usr/bin/env",
        "LD_PRELOAD=" + (session->directory() / "QelvanStudioDockBridge.so").string(),
        "QELVANSTUDIO_DOCK_SESSION=" + session->directory().string(),
        "QELVANSTUDIO_DOCK_PARENT=" + pid,
        "QELVANSTUDIO_DOCK_ICON=" + (f.dir / "AppIcon.png").string(),
    };
    auto tracked = common;
    tracked.insert(tracked.end(), {"QELVANSTUDIO_DOCK_TRACK=1", "/e/wine64", "C:\\a b.exe", "-x"});
    EXPECT_EQ(session->arguments("/e/wine64", {"C:\\a b.exe", "-x"}, true), tracked);
    auto tool = common;
    tool.insert(tool.end(), {"QELVANSTUDIO_DOCK_TRACK=0", "/e/wine64"});
    EXPECT_EQ(session->arguments("/e/wine64", {}, false), tool);
    // The preloaded name is a link in the session directory to the bundle's library.
    EXPECT_EQ(session->preloadedBridge(), session->directory() / "QelvanStudioDockBridge.so");
    EXPECT_EQ(fs::read_symlink(session->preloadedBridge()), fs::canonical(f.bridge));
    EXPECT_EQ(session->bridge(), f.bridge);
}

// The directory names its launcher, this process, by pid and start time, and appears in the
// temporary directory only complete: nothing is left under the name it was made under.
TEST(DockSession, TheDirectoryRecordsItsOwner) {
    SessionFixture f;
    auto session = f.session();
    auto owner = DockSessionOwner::readRecord(testing::hostFiles(), session->directory());
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->pid, ::getpid());
    EXPECT_EQ(owner->start, *processStartTime(::getpid()));
    struct stat status{};
    ASSERT_EQ(::lstat((session->directory() / "launcher.owner").c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(f.temporary)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{session->directory().filename().string()});
    // Its record is not a report: children() passes over it.
    EXPECT_TRUE(session->children().empty());
}

// The dynamic loader splits its preload list at spaces and colons. A bundle placed where users
// place things ("~/Qelvan Apps/") still has its bridge loaded into the processes of the session.
TEST(DockSession, BridgeUnderAPathWithASpaceAndAColonIsPreloaded) {
    TempDir dir;
    const fs::path frameworks = dir / "Qelvan Apps:2" / "QelvanStudio.app/Contents/Frameworks";
    fs::create_directories(frameworks);
    fs::copy_file(testing::dockBridgeLibrary(), frameworks / "QelvanStudioDockBridge.so");
    fs::create_directories(dir / "tmp");
    auto table = makeProcessTable();
    DockSession session("/usr/bin", frameworks / "QelvanStudioDockBridge.so", dir / "AppIcon.png", dir / "tmp",
                        testing::hostFiles(), *table);

    // A process started the session's way lists its mappings; the bridge stays inert in it (it
    // is no Wine loader) but is mapped all the same.
    const fs::path maps = dir / "maps", errors = dir / "errors";
    files::Descriptor out(::open(maps.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    files::Descriptor err(::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ChildProcessOptions options;
    options.executable = kArchitectureSelector;
    options.arguments = session.arguments("/bin/cat", {"/proc/self/maps"}, false);
    options.standardOutput = out.get();
    options.standardError = err.get();
    EXPECT_EQ(testing::TestChild(options).waitUntilExit(), 0);
    EXPECT_NE(readText(maps).find((fs::canonical(frameworks) / "QelvanStudioDockBridge.so").string()),
              std::string::npos)
        << readText(maps);
    EXPECT_EQ(readText(errors), "") << "the loader had nothing to say";
}

TEST(DockSession, CreationFailures) {
    SessionFixture f;
    fs::remove(f.bridge);
    try {
        f.session();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is("QelvanStudio.Dock", 1));
        EXPECT_EQ(error.description(), "Dock 桥接库缺失，请重新打包客户端。");
    }
    EXPECT_TRUE(fs::is_empty(f.temporary));

    // An owner record, a link or a rename that cannot be made fails the session and leaves no
    // directory behind, under either name.
    writeText(f.bridge, "");
    for (int failAt : {2, 3, 4}) {
        SCOPED_TRACE(failAt);
        testing::FaultyFileSystem faulty(failAt);
        try {
            DockSession(f.dir / "engine-link", f.bridge, f.dir / "AppIcon.png", f.temporary, faulty, *f.table);
            FAIL() << "no error";
        } catch (const Error& error) {
            EXPECT_TRUE(error.is("NSPOSIXErrorDomain", ENOSPC)) << error.debugDescription();
        }
        // The changes before the failed one happened; the directory made first went again.
        EXPECT_EQ(faulty.changeCount(), failAt + 1);
        ASSERT_EQ(faulty.changes().size(), static_cast<size_t>(failAt));
        EXPECT_TRUE(faulty.changes()[0].starts_with("mkdir ")) << faulty.changes()[0];
        EXPECT_EQ(faulty.changes().back(), "remove" + faulty.changes()[0].substr(5));
        EXPECT_TRUE(fs::is_empty(f.temporary));
    }

    // The temporary directory must exist already; the platform's error is passed on.
    fs::remove(f.temporary);
    try {
        f.session();
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is("NSPOSIXErrorDomain", ENOENT)) << error.debugDescription();
    }
}

TEST(DockSession, ChildrenAcceptOnlyLiveReportsOfThisSessionsEngine) {
    SessionFixture f;
    auto session = f.session();
    const fs::path wine = f.engine / "lib/wine/wine64";
    auto a = f.start(wine);
    auto b = f.start(wine);
    auto outsider = f.start("/bin/sleep");
    auto gone = f.start(wine);
    waitForExec(*f.table, a.pid(), wine);
    waitForExec(*f.table, b.pid(), wine);
    waitForExec(*f.table, outsider.pid(), "/bin/sleep");
    waitForExec(*f.table, gone.pid(), wine);
    const auto startA = *processStartTime(a.pid());
    const auto startB = *processStartTime(b.pid());
    const auto startGone = *processStartTime(gone.pid());
    const auto own = *processStartTime(::getpid());
    gone.kill();

    const fs::path d = session->directory();
    writeText(d / DockSession::stateFileName(a.pid()),
              stateOf(a.pid(), startA, R"(,"gui":true,"active":5.5,"window":true,"mainClient":true)"));
    // Without the optional keys: active 0 and every flag false; non-boolean flags count as false.
    writeText(d / DockSession::stateFileName(b.pid()), stateOf(b.pid(), startB, R"(,"gui":1,"window":"yes")"));
    const std::vector<std::pair<std::string, std::string>> ignored = {
        {"wrong start.json", stateOf(a.pid(), {startA.seconds + 1, startA.microseconds})},
        {"outside engine.json", stateOf(outsider.pid(), *processStartTime(outsider.pid()))},
        {"launcher.json", stateOf(::getpid(), own)},
        {"init.json", stateOf(1, *processStartTime(1))},
        {"gone.json", stateOf(gone.pid(), startGone)},
        {"not json extension.txt", stateOf(a.pid(), startA)},
        {"array.json", "[" + stateOf(a.pid(), startA) + "]"},
        {"truncated.json", stateOf(a.pid(), startA).substr(0, 20)},
        {"text pid.json", R"({"pid":")" + std::to_string(a.pid()) + R"(","startSec":1,"startUsec":1})"},
        {"no start.json", R"({"pid":)" + std::to_string(a.pid()) + "}"},
        {"oversized.json", stateOf(a.pid(), startA, ",\"pad\":\"" + std::string(5000, 'x') + "\"")},
    };
    for (const auto& [name, content] : ignored) writeText(d / name, content);
    fs::create_symlink(d / DockSession::stateFileName(a.pid()), d / "link.json");
    fs::create_directory(d / "directory.json");

    auto children = session->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0], (DockChild{a.pid(), 5.5, true, true, true}));
    EXPECT_EQ(children[1], (DockChild{b.pid(), 0, false, false, false}));
    // Nothing is removed: stale reports stay until the session ends.
    EXPECT_TRUE(fs::exists(d / "gone.json"));

    // Reports naming another user's processes are not this session's.
    ForeignUserTable foreign(*f.table);
    auto other = f.session(&foreign);
    writeText(other->directory() / DockSession::stateFileName(a.pid()), stateOf(a.pid(), startA));
    EXPECT_TRUE(other->children().empty());
}

// The host's table with the start time of one process replaced, so that a report can name any
// start time the kernel could record.
class RecordedStartTable : public testing::DelegatingProcessTable {
public:
    using DelegatingProcessTable::DelegatingProcessTable;
    std::optional<Record> record(std::int32_t pid) const override {
        auto record = host_.record(pid);
        if (record && pid == pid_) record->start = start_;
        return record;
    }
    void set(std::int32_t pid, ProcessStartTime start) {
        pid_ = pid;
        start_ = start;
    }

private:
    std::int32_t pid_ = 0;
    ProcessStartTime start_;
};

TEST(DockSession, StartTimesAtTheEdgeOfTheUnsignedRange) {
    SessionFixture f;
    RecordedStartTable table(*f.table);
    auto session = f.session(&table);
    const fs::path wine = f.engine / "lib/wine/wine64";
    auto process = f.start(wine);
    waitForExec(*f.table, process.pid(), wine);

    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    struct Row {
        const char* startSec;  // as the report spells it
        std::uint64_t recorded;
        bool accepted;
    } rows[] = {
        {"18446744073709551615", max, true},
        // The greatest double below 2^64.
        {"18446744073709549568.0", 18446744073709549568u, true},
        {"1.8446744073709549568e19", 18446744073709549568u, true},
        // 2^64 itself is beyond the range, whatever a converted value might have come to.
        {"18446744073709551616", 0, false},
        {"18446744073709551616", std::uint64_t(1) << 63, false},
        {"18446744073709551616", max, false},
        {"1.8446744073709552e19", 0, false},
        {"1e300", 0, false},
        {"-1", max, false},
        {"-1.0", max, false},
        // A fraction is cut off, towards zero.
        {"-0.5", 0, true},
        {"7.9", 7, true},
    };
    const fs::path report = session->directory() / DockSession::stateFileName(process.pid());
    for (const auto& row : rows) {
        table.set(process.pid(), {row.recorded, 0});
        writeText(report, "{\"pid\":" + std::to_string(process.pid()) + ",\"startSec\":" + row.startSec +
                              ",\"startUsec\":0}");
        EXPECT_EQ(session->children().size(), row.accepted ? 1u : 0u) << row.startSec << " against " << row.recorded;
    }
    // The same bounds hold for the signed pid.
    for (const char* pid : {"2147483648.0", "4294967296.0", "-2147483649.0"}) {
        writeText(report, std::string("{\"pid\":") + pid + ",\"startSec\":0,\"startUsec\":0}");
        EXPECT_TRUE(session->children().empty()) << pid;
    }
}

TEST(DockSession, ChildrenAreOrderedByActivityKeepingTheListingOrderOfEquals) {
    SessionFixture f;
    auto session = f.session();
    const fs::path wine = f.engine / "lib/wine/wine64";
    std::vector<std::unique_ptr<testing::TestChild>> processes;
    const std::vector<double> actives = {1, 3, 3, 0, 3, 2};
    std::map<std::int32_t, double> activeOf;
    for (double active : actives) {
        ChildProcessOptions options;
        options.executable = wine;
        options.arguments = {"600"};
        options.environment = f.wineLike();
        processes.push_back(std::make_unique<testing::TestChild>(options));
        pid_t pid = processes.back()->pid();
        waitForExec(*f.table, pid, wine);
        std::ostringstream rest;
        rest << ",\"active\":" << active;
        writeText(session->directory() / DockSession::stateFileName(pid),
                  stateOf(pid, *processStartTime(pid), rest.str()));
        activeOf[pid] = active;
    }
    std::vector<std::int32_t> listed;
    for (const auto& name : testing::hostFiles().directoryNames(session->directory()))
        if (name.ends_with(".json")) listed.push_back(std::stoi(name));
    std::vector<std::int32_t> expected;
    for (double active : {3.0, 2.0, 1.0, 0.0})
        for (std::int32_t pid : listed)
            if (activeOf[pid] == active) expected.push_back(pid);

    std::vector<std::int32_t> got;
    for (const auto& child : session->children()) got.push_back(child.pid);
    EXPECT_EQ(got, expected);
}

TEST(DockSession, RestoreWindowsWritesANewTokenEachTime) {
    SessionFixture f;
    auto session = f.session();
    DockChild child{4242, 0, true, true, false};
    const fs::path request = session->directory() / "activate-4242.request";
    session->restoreWindows(child);
    const std::string first = readText(request);
    session->restoreWindows(child);
    const std::string second = readText(request);
    EXPECT_TRUE(std::regex_match(first, std::regex("[0-9A-F-]{36}"))) << first;
    EXPECT_NE(first, second);

    // A request that cannot be written is dropped without a fault.
    fs::create_directory(session->directory() / "activate-77.request");
    EXPECT_NO_THROW(session->restoreWindows(DockChild{77}));
}

TEST(DockSession, CleanupRemovesTheDirectoryAndReleaseDoesToo) {
    SessionFixture f;
    auto session = f.session();
    fs::path directory = session->directory();
    writeText(directory / "1.json", "{}");
    session->cleanup();
    EXPECT_FALSE(fs::exists(directory));
    // Nothing is left under the name it went through on its way out either.
    EXPECT_TRUE(fs::is_empty(f.temporary));
    EXPECT_NO_THROW(session->cleanup());
    EXPECT_TRUE(session->children().empty());
    // A session that is over writes no more requests (nothing would read them).
    fs::create_directories(directory);
    session->restoreWindows(DockChild{5});
    EXPECT_TRUE(fs::is_empty(directory));
    fs::remove(directory);

    auto released = f.session();
    directory = released->directory();
    writeText(directory / "activate-1.request", "X");
    released.reset();
    EXPECT_FALSE(fs::exists(directory));
}

}  // namespace
}  // namespace qelvan
