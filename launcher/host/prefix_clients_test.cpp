/*
 * Runs PrefixClients::find against a fake process table and a fake desktop, with a real temporary
 * directory as the prefix. PrefixFixture::wine builds a process that belongs to the prefix, and
 * the tests alter its properties to see whether it is still found and how it is described. The
 * counter applications.looks tells how often the desktop was asked. The last test checks
 * argumentNames alone.
 */
#include "host/prefix_clients.h"

#include <gtest/gtest.h>

#include "support/fake_process_table.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::FakeApplications;
using testing::FakeProcess;
using testing::FakeProcessTable;

struct PrefixFixture {
    testing::TempDir temp;
    // Built from temp, so temp must stay declared before it.
    fs::path prefix = temp / "WinePrefix";
    FakeProcessTable table;
    FakeApplications applications;

    PrefixFixture() { fs::create_directories(prefix); }

    // A Wine process of the prefix with `arguments` (padded as Wine pads them) and `more`
    // environment.
    FakeProcess wine(std::int32_t pid, std::vector<std::string> arguments, std::vector<std::string> more = {}) const {
        FakeProcess process;
        process.pid = pid;
        process.arguments = std::move(arguments);
        process.arguments.insert(process.arguments.end(), 2, "");
        process.environment = {"HOME=/home/u", "WINEPREFIX=" + prefix.string()};
        process.environment.insert(process.environment.end(), more.begin(), more.end());
        // Derived from the pid, so a test can tell whose start time it got: pid 300 starts at
        // {3000, 5}.
        process.start = {static_cast<std::uint64_t>(pid) * 10, 5};
        return process;
    }
    std::vector<PrefixClients::Process> find() {
        return PrefixClients::find(testing::hostFiles(), table, applications, prefix);
    }
};

TEST(PrefixClients, EverythingButIdleHelpersOfThisUsersPrefixIsTheClients) {
    PrefixFixture f;
    // Mixed case and backslashes, unlike the lower-case name that find looks for; 301 below uses
    // forward slashes for the updater.
    const std::string client = "C:\\Program Files\\QelvanStudio\\_TestVerX64\\QelvanStudio.EXE";
    FakeProcess server = f.wine(200, {});
    server.executable = testing::kFakeServer;
    // The first three are Wine's own and must not be found. 301 carries a dock parent of 12x,
    // which is no number, and 302 has a file and variables whose names merely begin like the
    // client's, so both show that near matches give nothing.
    f.table.processes = {
        server,
        f.wine(201, {"C:\\windows\\system32\\services.exe"}),
        f.wine(202, {"C:\\windows\\system32\\explorer.exe", "/desktop"}),
        f.wine(300, {client}, {"QELVANSTUDIO_DOCK_SESSION=/run/u/qelvanstudio-dock-A", "QELVANSTUDIO_DOCK_PARENT=1234"}),
        f.wine(301, {"c:/program files/qelvanstudio/_testverx64/AUTOUPDATE.exe"}, {"QELVANSTUDIO_DOCK_PARENT=12x"}),
        f.wine(302, {"C:\\windows\\notepad.exe", "C:\\users\\u\\qelvanstudio.exe.txt"},
               {"QELVANSTUDIO_DOCK_SESSIONS=/elsewhere", "QELVANSTUDIO_DOCK_PARENTAL=9"}),
        // An idle program with a window is no idle helper.
        f.wine(303, {"C:\\windows\\system32\\explorer.exe"}),
    };
    f.applications.applications = {300, 303};
    // Left out: the launcher itself, another prefix, another user, not Wine, unreadable,
    // without a prefix, an orphaned network probe.
    FakeProcess self = f.wine(testing::kFakeSelf, {client});
    // Processes 400 to 405 keep the client's command line and differ from a process that would be
    // found in one respect, so that respect explains why they are missing.
    FakeProcess other = f.wine(400, {client});
    other.environment = {"WINEPREFIX=" + (f.temp / "Other").string()};
    FakeProcess stranger = f.wine(401, {client});
    stranger.user = testing::kFakeUser + 1;
    FakeProcess notWine = f.wine(402, {client});
    notWine.executable = "/usr/bin/python3";
    FakeProcess unreadable = f.wine(403, {client});
    unreadable.readError = EACCES;
    FakeProcess unterminated = f.wine(404, {client});
    // Lacks the zero that ends an argument, so no argument list can be read from it.
    unterminated.rawCommandLine = client;
    FakeProcess noPrefix = f.wine(405, {client});
    noPrefix.environment = {"HOME=/home/u"};
    FakeProcess probe = f.wine(406, {"ipconfig", "/all"});
    probe.parent = 1;
    for (const auto& process : {self, other, stranger, notWine, unreadable, unterminated, noPrefix, probe})
        f.table.processes.push_back(process);

    auto found = f.find();
    // Ends the test on a wrong count, since the indexes below could run past the end.
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0].pid, 300);
    EXPECT_EQ(found[0].start, (ProcessStartTime{3000, 5}));
    EXPECT_TRUE(found[0].window);
    EXPECT_TRUE(found[0].mainClient);
    EXPECT_TRUE(found[0].clientRole);
    EXPECT_EQ(found[0].dockSession, "/run/u/qelvanstudio-dock-A");
    EXPECT_EQ(found[0].dockParent, 1234);

    EXPECT_EQ(found[1].pid, 301);
    EXPECT_FALSE(found[1].window);
    EXPECT_FALSE(found[1].mainClient);
    EXPECT_TRUE(found[1].clientRole);
    EXPECT_FALSE(found[1].dockSession);
    EXPECT_FALSE(found[1].dockParent);

    EXPECT_EQ(found[2].pid, 302);
    EXPECT_FALSE(found[2].clientRole);
    EXPECT_FALSE(found[2].dockSession);
    EXPECT_FALSE(found[2].dockParent);

    EXPECT_EQ(found[3].pid, 303);
    EXPECT_TRUE(found[3].window);
    EXPECT_FALSE(found[3].clientRole);
    // Several processes passed the prefix test, yet the desktop was asked a single time.
    EXPECT_EQ(f.applications.looks, 1);
}

TEST(PrefixClients, TheDesktopIsAskedOnlyWhenSomethingRunsInThePrefix) {
    PrefixFixture f;
    FakeProcess other = f.wine(400, {"C:\\a\\qelvanstudio.exe"});
    // The command line is the client's, so the prefix alone rules the process out, and that
    // happens before the desktop is needed.
    other.environment = {"WINEPREFIX=" + (f.temp / "Other").string()};
    f.table.processes = {other};
    EXPECT_TRUE(f.find().empty());
    EXPECT_EQ(f.applications.looks, 0);
}

TEST(PrefixClients, ArgumentNamesTheProgramWhateverItsSlashesAndCase) {
    struct Case {
        std::string argument;
        bool names;
    };
    // The last component must match in full: a trailing backslash leaves it empty, and an added
    // .lnk or a leading x makes it another name.
    for (const auto& c : std::vector<Case>{{"qelvanstudio.exe", true},
                                           {"C:\\Program Files\\QelvanStudio\\B\\QELVANSTUDIO.EXE", true},
                                           {"c:/a/b/QelvanStudio.exe", true},
                                           {"C:\\a\\qelvanstudio.exe\\", false},
                                           {"C:\\a\\qelvanstudio.exe.lnk", false},
                                           {"xqelvanstudio.exe", false},
                                           {"", false}})
        EXPECT_EQ(PrefixClients::argumentNames(c.argument, "qelvanstudio.exe"), c.names) << c.argument;
}

}  // namespace
}  // namespace qelvan
