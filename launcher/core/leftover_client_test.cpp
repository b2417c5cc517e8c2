// Whether a start adopts the client a launcher left running, over a process table and a desktop
// the test sets: the rules, not the processes.
#include "core/leftover_client.h"

#include <gtest/gtest.h>

#include "host/dock_session_owner.h"
#include "support/fake_process_table.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::FakeApplications;
using testing::FakeProcess;
using testing::FakeProcessTable;

const std::string kLauncherProgram = "/Apps/QelvanStudio.app/Contents/MacOS/QelvanStudioLauncher";
const std::string kClient = "C:\\Program Files\\QelvanStudio\\_TestVerX64\\qelvanstudio.exe";
const std::string kUpdater = "C:\\Program Files\\QelvanStudio\\_TestVerX64\\autoupdate.exe";
constexpr std::int32_t kDeadLauncher = 500;
// The owner record pairs this start time with the pid, so a process under pid 500 counts as the
// dead launcher only when its start is also {9, 9}.
const ProcessStartTime kDeadLauncherStart{9, 9};

// The state every case starts from: a real prefix and session directory on disk, and a table
// holding this launcher and two idle Wine processes. Nothing runs under pid 500 yet, so the
// recorded launcher counts as gone until pidTakenBy puts a process there.
struct Adoption {
    testing::TempDir temp;
    fs::path prefix = temp / "WinePrefix";
    // The session directory the dead launcher made, with its owner record.
    fs::path session = temp / "runtime/qelvanstudio-dock-A";
    FakeProcessTable table;
    FakeApplications applications;
    std::vector<std::string> notes;

    Adoption() {
        fs::create_directories(prefix);
        fs::create_directories(session);
        testing::writeText(session / "launcher.owner", DockSessionOwner::record({kDeadLauncher, kDeadLauncherStart}));
        FakeProcess self;
        // This launcher's own process. It runs the launcher program, which matters in the case
        // where a client names this very pid as its parent.
        self.pid = testing::kFakeSelf;
        self.executable = kLauncherProgram;
        // Shares the environment of the prefix's other processes and differs only in its
        // executable, so it has to be recognised as idle by what it runs.
        FakeProcess server = wine(200, {});
        server.executable = testing::kFakeServer;
        table.processes = {self, server, wine(201, {"C:\\windows\\system32\\services.exe"})};
    }
    // A Wine process of the prefix started through the dead launcher's session.
    FakeProcess wine(std::int32_t pid, std::vector<std::string> arguments) const {
        FakeProcess process;
        process.pid = pid;
        process.arguments = std::move(arguments);
        // The order of these entries matters: tests replace the session through index 1 and the
        // parent through back().
        process.environment = {"WINEPREFIX=" + prefix.string(), "QELVANSTUDIO_DOCK_SESSION=" + session.string(),
                               "QELVANSTUDIO_DOCK_PARENT=" + std::to_string(kDeadLauncher)};
        return process;
    }
    // A process under the dead launcher's pid: `start` its start, `program` what it runs.
    void pidTakenBy(ProcessStartTime start, const std::string& program) {
        // Gets no WINEPREFIX, so it bears on whether the launcher still runs but is not itself a
        // process of the prefix.
        FakeProcess process;
        process.pid = kDeadLauncher;
        process.start = start;
        process.executable = program;
        table.processes.push_back(process);
    }
    std::unique_ptr<LeftoverClient> find() {
        notes.clear();
        // The client found keeps references to the table and the applications, so this Adoption
        // has to outlive it.
        return LeftoverClient::find(testing::hostFiles(), table, applications, prefix,
                                    [this](const std::string& line) { notes.push_back(line); });
    }
};

// Which processes are adopted, by what they run and who started them.
TEST(LeftoverClient, AdoptedOnlyWhenTheClientRunsAndItsLauncherIsGone) {
    const std::string adopted = "adopting the client a launcher that is gone left running: Wine processes [300]";
    const std::string byDead = adopted + ", started by launcher pid=500; the updater is not started again";
    const std::string notAdopted = "client processes [300] of this prefix belong to the running launcher pid=500; not adopted";
    struct Case {
        const char* name;
        std::function<void(Adoption&)> arrange;
        std::optional<std::string> note;  // absent: nothing adopted and nothing noted
    };
    const std::vector<Case> cases = {
        {"only Wine's idle helpers", [](Adoption&) {}, std::nullopt},
        {"a windowless program that is not the client",
         [](Adoption& a) { a.table.processes.push_back(a.wine(300, {"C:\\windows\\regedit.exe"})); }, std::nullopt},
        {"the client, its launcher gone", [](Adoption& a) { a.table.processes.push_back(a.wine(300, {kClient})); },
         byDead},
        {"the updater alone, without a window",
         [](Adoption& a) { a.table.processes.push_back(a.wine(300, {kUpdater})); }, byDead},
        {"another program's window", [](Adoption& a) {
             // Notepad is neither the client nor the updater, so the window set on the next line
             // is what makes this prefix count as in use.
             a.table.processes.push_back(a.wine(300, {"C:\\windows\\notepad.exe"}));
             a.applications.applications = {300};
         },
         byDead},
        {"its launcher runs", [](Adoption& a) {
             a.table.processes.push_back(a.wine(300, {kClient}));
             // Both pid 500 and start {9, 9} match the owner record, so the launcher is alive and
             // keeps its client.
             a.pidTakenBy(kDeadLauncherStart, kLauncherProgram);
         },
         notAdopted},
        {"its launcher's pid taken by a later process", [](Adoption& a) {
             a.table.processes.push_back(a.wine(300, {kClient}));
             // The same program under the same pid, but start {10, 0} differs from the recorded
             // {9, 9}: the pid was reused, and the record outweighs the program name.
             a.pidTakenBy({10, 0}, kLauncherProgram);
         },
         byDead},
        {"the session directory gone, the launcher's program under the pid", [](Adoption& a) {
             // With the record gone there is no start time to compare, so the program under pid
             // 500 decides. The start {10, 0} that meant a reused pid in the case above no longer
             // counts against it.
             fs::remove_all(a.session);
             a.table.processes.push_back(a.wine(300, {kClient}));
             a.pidTakenBy({10, 0}, kLauncherProgram);
         },
         notAdopted},
        {"the session directory gone, another program under the pid", [](Adoption& a) {
             fs::remove_all(a.session);
             a.table.processes.push_back(a.wine(300, {kClient}));
             // The pid is in use, but not by the launcher program, so the launcher is taken as
             // gone.
             a.pidTakenBy({10, 0}, "/usr/bin/vim");
         },
         byDead},
        {"the session directory gone, the pid gone", [](Adoption& a) {
             fs::remove_all(a.session);
             a.table.processes.push_back(a.wine(300, {kClient}));
         },
         byDead},
        {"the session directory without a record, this launcher's own pid", [](Adoption& a) {
             // The directory stays and only the record goes, so the owner has to come from the
             // parent pid in the environment.
             fs::remove(a.session / "launcher.owner");
             FakeProcess client = a.wine(300, {kClient});
             // back() is the parent entry, so 500 becomes this launcher's pid, 77 in the expected
             // note. Although that pid runs the launcher program, it does not count as another
             // running launcher, and the client is adopted.
             client.environment.back() = "QELVANSTUDIO_DOCK_PARENT=" + std::to_string(testing::kFakeSelf);
             a.table.processes.push_back(client);
         },
         adopted + ", started by launcher pid=77; the updater is not started again"},
        {"started without a launcher", [](Adoption& a) {
             FakeProcess client = a.wine(300, {kClient});
             // Only the prefix remains: the process still belongs to it, but nothing names a
             // launcher, and the note says so instead of giving a pid.
             client.environment = {"WINEPREFIX=" + a.prefix.string()};
             a.table.processes.push_back(client);
         },
         adopted + ", started without a launcher; the updater is not started again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, since cases delete directories and add processes that would
        // otherwise carry over into the next.
        Adoption a;
        c.arrange(a);
        auto client = a.find();
        // A refusal leaves a note too, so the note's first word, not its presence, tells whether a
        // client is expected.
        EXPECT_EQ(client != nullptr, c.note && c.note->starts_with("adopting"));
        if (client) {
            EXPECT_EQ(client->adopted(), std::vector<std::int32_t>{300});
        }
        // Compares the whole list, so a second note, or one where none is expected, fails the
        // case.
        EXPECT_EQ(a.notes, c.note ? std::vector<std::string>{*c.note} : std::vector<std::string>{});
    }
}

// Two launchers' processes, one of them still running: the live one follows its own.
TEST(LeftoverClient, NothingIsAdoptedWhileAnyOfItsLaunchersRuns) {
    Adoption a;
    a.table.processes.push_back(a.wine(300, {kClient}));
    FakeProcess helper = a.wine(301, {"C:\\windows\\notepad.exe"});
    helper.environment.back() = "QELVANSTUDIO_DOCK_PARENT=600";
    // This session directory is never created, so the launcher of 301 is judged by the program
    // running under pid 600.
    helper.environment[1] = "QELVANSTUDIO_DOCK_SESSION=" + (a.temp / "runtime/qelvanstudio-dock-B").string();
    a.table.processes.push_back(helper);
    // Pid 500 now belongs to a later process, so 300 alone would be adopted; the live launcher 600
    // of process 301 is what prevents it.
    a.pidTakenBy({10, 0}, "/usr/bin/vim");
    FakeProcess live;
    live.pid = 600;
    live.executable = kLauncherProgram;
    a.table.processes.push_back(live);
    EXPECT_FALSE(a.find());
    EXPECT_EQ(a.notes, std::vector<std::string>{
                           "client processes [300, 301] of this prefix belong to the running launcher pid=600; not adopted"});
}

// Followed from the table and the desktop: a window shows as a window, what the client starts
// later is followed too, and the end is an empty answer.
TEST(LeftoverClient, TheAdoptedClientIsFollowedUntilItsLastProcessHasGone) {
    Adoption a;
    a.table.processes.push_back(a.wine(300, {kUpdater}));
    auto client = a.find();
    ASSERT_TRUE(client);
    auto children = client->children();
    ASSERT_EQ(children.size(), 1u);
    // Process 300 runs the updater and has no window, so all three flags are false; the 0 stands
    // for no activation time.
    EXPECT_EQ(children[0], (DockChild{300, 0, false, false, false}));

    a.table.processes.push_back(a.wine(301, {kClient}));
    a.applications.applications = {301};
    // The entry stays in the table but is no longer alive, so the next look must leave it out and
    // report only 301.
    a.table.find(300)->alive = false;
    children = client->children();
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(children[0], (DockChild{301, 0, true, true, true}));

    a.table.find(301)->alive = false;
    // The server and services.exe are still in the table, so an empty answer also shows that idle
    // helpers do not keep the client going.
    EXPECT_TRUE(client->children().empty());
    // Still the processes from the moment of adoption: 301 came later and 300 has ended, yet
    // neither changes the list.
    EXPECT_EQ(client->adopted(), std::vector<std::int32_t>{300});
}

}  // namespace
}  // namespace qelvan
