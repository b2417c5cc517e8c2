/*
 * Exercises the guard's classification rules, its scan and its waiting against a fake process
 * table, desktop and clock, with directories on disk for the prefix comparisons. The pure
 * functions are called directly on tables of cases. GuardTest cases fill `table` and
 * `applications`, then call passes(), which runs one requireIdle and leaves its log lines in
 * `notes`. The expected lines are compared in full, so a change of wording in the guard has to be
 * made here too.
 */
#include "host/wine_idle_guard.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "support/fake_process_table.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

constexpr uid_t kUser = testing::kFakeUser;
constexpr std::int32_t kSelf = testing::kFakeSelf;
// Start times are written relative to this, so kNow - 61 is a process exactly 61 seconds old.
constexpr double kNow = testing::kFakeNow;
const std::string kWine = testing::kFakeWine;
const std::string kServer = testing::kFakeServer;

// A byte string from a literal that holds zero bytes.
template <size_t N>
std::string raw(const char (&literal)[N]) {
    // The explicit length keeps the zero bytes inside the literal, and N - 1 leaves out the one
    // the compiler appends.
    return std::string(literal, N - 1);
}

using testing::FakeApplications;
using testing::FakeProcess;
using testing::FakeProcessTable;

// Wine pads the argument vector it shows with empty strings.
std::vector<std::string> padded(std::vector<std::string> arguments) {
    // With this padding, the scans below also check that blanks are ignored where arguments are
    // counted or compared.
    arguments.insert(arguments.end(), 3, "");
    return arguments;
}

// Each test gets its own prefix directory and a fake table to fill. The default is a quiet
// desktop, and a test marks a process as windowed by putting its pid in `applications`.
class GuardTest : public ::testing::Test {
protected:
    // The directory has to exist for the tests that compare it with links and temporary siblings
    // by resolving paths.
    GuardTest() { fs::create_directories(prefix); }

    FakeProcess wineProcess(std::int32_t pid, std::vector<std::string> arguments) const {
        FakeProcess process;
        process.pid = pid;
        process.arguments = padded(std::move(arguments));
        // WINEPREFIX stands between two other strings, so the search has to step over one and stop
        // before the other.
        process.environment = {"HOME=/home/user", "WINEPREFIX=" + prefix.string(), "LANG=zh_CN.UTF-8"};
        return process;
    }
    FakeProcess server(std::int32_t pid) const {
        FakeProcess process = wineProcess(pid, {});
        process.executable = kServer;
        // The server shows its own path as its only argument, without the padding of Wine's other
        // processes.
        process.arguments = {kServer};
        return process;
    }
    // Adds seven processes, pids 200 to 206, which together pass. A test that pushes a client
    // afterwards can rely on it being the last entry.
    void addHelpers() {
        table.processes.push_back(server(200));
        table.processes.push_back(wineProcess(201, {"C:\\windows\\system32\\services.exe"}));
        table.processes.push_back(wineProcess(202, {"C:\\windows\\system32\\winedevice.exe"}));
        table.processes.push_back(wineProcess(203, {"C:\\windows\\system32\\plugplay.exe"}));
        table.processes.push_back(
            wineProcess(204, {"C:\\windows\\system32\\svchost.exe", "-k", "LocalServiceNetworkRestricted"}));
        table.processes.push_back(wineProcess(205, {"C:\\windows\\system32\\rpcss.exe"}));
        table.processes.push_back(wineProcess(206, {"C:\\windows\\system32\\explorer.exe", "/desktop"}));
    }

    // Runs requireIdle; returns whether it passed and collects the notes.
    bool passes(double minimumAge = 60) {
        // Cleared on each call, so a test may run several scans and see only the notes of the
        // latest.
        notes.clear();
        try {
            WineIdleGuard::requireIdle(testing::hostFiles(), table, applications, prefix, minimumAge,
                                       [this](const std::string& line) { notes.push_back(line); });
            return true;
        } catch (const Error& error) {
            // Refusing is not enough: an error of another domain or code fails the test even where
            // a refusal is expected.
            EXPECT_TRUE(error.is(domains::ui, 2)) << error.debugDescription();
            return false;
        }
    }

    TempDir temp;
    // Initialised from `temp`, so it must stay declared after it.
    fs::path prefix = temp / "WinePrefix";
    FakeProcessTable table;
    FakeApplications applications;
    std::vector<std::string> notes;
};

// `count` is the number of processes in the prefix, not the length of the table.
std::string helpersNote(size_t count) {
    return "UI migration preflight: all " + std::to_string(count) +
           " target-prefix processes are windowless Wine helpers; no client process found";
}

// --- classification -----------------------------------------------------------------------

struct HelperCase {
    // Printed when the case fails, to tell the rows apart.
    const char* name;
    std::string executable;
    std::vector<std::string> arguments;
    bool gui;
    bool idle;
};

// The rows come in near pairs: the same program with and without a window, the right name in the
// wrong directory, the service host with its one accepted group and with others. The last row
// shows that only the first argument names the program, even when a later one is a helper's path.
TEST(WineIdleGuardClassification, IdleHelpers) {
    const std::vector<HelperCase> cases = {
        {"server", kServer, {kServer}, false, true},
        {"server with a window", kServer, {kServer}, true, false},
        {"server without arguments", kServer, {}, false, true},
        {"services", kWine, {"C:\\windows\\system32\\services.exe"}, false, true},
        {"capitals", kWine, {"C:\\WINDOWS\\System32\\Services.EXE", "", ""}, false, true},
        {"forward slashes", kWine, {"c:/windows/system32/winedevice.exe"}, false, true},
        {"plugplay", kWine, {"C:\\windows\\system32\\plugplay.exe"}, false, true},
        {"rpcss", kWine, {"C:\\windows\\system32\\rpcss.exe"}, false, true},
        {"desktop", kWine, {"C:\\windows\\system32\\explorer.exe", "/desktop"}, false, true},
        {"conhost", kWine, {"C:\\windows\\system32\\conhost.exe"}, false, true},
        {"helper with a window", kWine, {"C:\\windows\\system32\\explorer.exe"}, true, false},
        {"service host", kWine,
         {"C:\\windows\\system32\\svchost.exe", "-k", "LocalServiceNetworkRestricted", "", ""}, false, true},
        {"service host, any case", kWine,
         {"C:\\Windows\\System32\\SVCHOST.EXE", "", "-K", "LOCALSERVICENETWORKRESTRICTED"}, false, true},
        {"service host, other group", kWine, {"C:\\windows\\system32\\svchost.exe", "-k", "netsvcs"}, false,
         false},
        {"service host, no group", kWine, {"C:\\windows\\system32\\svchost.exe"}, false, false},
        {"service host, more arguments", kWine,
         {"C:\\windows\\system32\\svchost.exe", "-k", "LocalServiceNetworkRestricted", "-p"}, false, false},
        {"other system program", kWine, {"C:\\windows\\system32\\notepad.exe"}, false, false},
        {"explorer of the Windows directory", kWine, {"C:\\windows\\explorer.exe"}, false, false},
        {"client", kWine, {"C:\\Program Files\\QelvanStudio\\qelvanstudio.exe"}, false, false},
        {"loader without arguments", kWine, {}, false, false},
        {"empty first argument", kWine, {"", "C:\\windows\\system32\\services.exe"}, false, false},
    };
    for (const auto& c : cases) {
        // The pid plays no part in the classification, so one value serves all rows.
        WineIdleGuard::Entry entry{1000, c.executable, c.arguments};
        EXPECT_EQ(WineIdleGuard::isIdleHelper(entry, c.gui), c.idle) << c.name;
    }
}

// `parent` is 1 for an orphan, and `age` and `minimumAge` are in seconds.
struct ProbeCase {
    const char* name;
    std::vector<std::string> arguments;
    bool gui;
    std::int32_t parent;
    double age;
    double minimumAge;
    bool stale;
};

// Each rejected row breaks a single condition, so a failure points at one rule: age, parent,
// window, switch, number of arguments or directory.
TEST(WineIdleGuardClassification, StaleNetworkProbes) {
    // The shortest accepted form; the later rows vary it.
    const std::vector<std::string> query = {"ipconfig", "/all"};
    const std::vector<ProbeCase> cases = {
        {"61 s old", query, false, 1, 61, 60, true},
        {"59 s old", query, false, 1, 59, 60, false},
        {"exactly the minimum age", query, false, 1, 60, 60, true},
        {"minimum age 0", query, false, 1, 0.5, 0, true},
        {"parent alive", query, false, 4242, 3600, 0, false},
        {"with a window", query, true, 1, 3600, 0, false},
        {"system path, capitals, padding", {"C:\\Windows\\System32\\IPCONFIG.EXE", "", "/ALL", ""}, false, 1,
         61, 60, true},
        {"with extension", {"ipconfig.exe", "/all"}, false, 1, 61, 60, true},
        {"other switch", {"ipconfig", "/release"}, false, 1, 61, 60, false},
        {"extra argument", {"ipconfig", "/all", "/v"}, false, 1, 61, 60, false},
        {"no switch", {"ipconfig"}, false, 1, 61, 60, false},
        {"other directory", {"C:\\tools\\ipconfig.exe", "/all"}, false, 1, 61, 60, false},
    };
    for (const auto& c : cases) {
        // Filled by position: pid, executable and arguments make the inner Entry, followed by
        // window flag, parent pid and age.
        WineIdleGuard::Observed observed{{900, kWine, c.arguments}, c.gui, c.parent, c.age};
        EXPECT_EQ(WineIdleGuard::isStaleNetworkProbe(observed, c.minimumAge), c.stale) << c.name;
    }
}

// --- validate ------------------------------------------------------------------------------

struct Validation {
    bool passed = true;
    std::vector<std::string> notes;
};

// Turns the exception into a flag so that outcome and notes can be checked together. The minimum
// age defaults to the 60 seconds waitUntilIdle uses.
Validation validated(const std::vector<WineIdleGuard::Observed>& observed, double minimumAge = 60) {
    Validation result;
    try {
        WineIdleGuard::validate(observed, minimumAge,
                                [&](const std::string& line) { result.notes.push_back(line); });
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::ui, 2));
        result.passed = false;
    }
    return result;
}

// The default parent is not 1, so an ipconfig process counts as orphaned only where a test asks
// for it.
WineIdleGuard::Observed observedProcess(std::int32_t pid, std::vector<std::string> arguments,
                                        bool gui = false, std::int32_t parent = 300,
                                        double age = 10) {
    return {{pid, kWine, std::move(arguments)}, gui, parent, age};
}

// No summary line is expected either, since there is no process to count.
TEST(WineIdleGuardValidate, NothingObservedPassesSilently) {
    auto result = validated({});
    EXPECT_TRUE(result.passed);
    EXPECT_TRUE(result.notes.empty());
}

// The paths differ in case on purpose. Four accepted processes give a single summary line, not one
// line each.
TEST(WineIdleGuardValidate, ServerAndThreeHelpersPassWithOneNote) {
    WineIdleGuard::Observed server{{10, kServer, {kServer}}, false, 1, 100};
    auto result = validated({server, observedProcess(11, {"C:\\WINDOWS\\SYSTEM32\\SERVICES.EXE"}),
                             observedProcess(12, {"C:\\Windows\\System32\\WineDevice.exe"}),
                             observedProcess(13, {"C:\\windows\\system32\\Explorer.exe", "/desktop"})});
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.notes, std::vector<std::string>{helpersNote(4)});
}

// The program is the same as an accepted helper's and only the group differs, which the note does
// not show.
TEST(WineIdleGuardValidate, OtherServiceHostIsNamedAndRefused) {
    auto result = validated({observedProcess(31, {"C:\\windows\\system32\\svchost.exe", "-k", "netsvcs"})});
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.notes,
              std::vector<std::string>{"UI migration deferred: pid=31 command=svchost.exe GUI=false"});
}

// The name in the note is taken from the first argument, not from the executable field; for the
// server both are the same path.
TEST(WineIdleGuardValidate, ServerWithAWindowIsRefused) {
    WineIdleGuard::Observed server{{10, kServer, {kServer}}, true, 1, 100};
    auto result = validated({server});
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.notes, std::vector<std::string>{"UI migration deferred: pid=10 command=wineserver GUI=true"});
}

// The age is cut to whole seconds, so 61.9 appears as 61. The summary follows and counts the probe
// together with the helper, hence 2.
TEST(WineIdleGuardValidate, StaleProbeIsNotedAndTolerated) {
    auto result = validated({observedProcess(40, {"ipconfig", "/all"}, false, 1, 61.9),
                             observedProcess(41, {"C:\\windows\\system32\\services.exe"})});
    EXPECT_TRUE(result.passed);
    EXPECT_EQ(result.notes,
              (std::vector<std::string>{"UI migration preflight: stale orphan pid=40 command=ipconfig /all "
                                        "age=61s will be stopped with this prefix's Wine server",
                                        helpersNote(2)}));
}

// One second short of the minimum, the probe is treated like any other client and named by its
// program alone.
TEST(WineIdleGuardValidate, YoungProbeIsRefused) {
    auto result = validated({observedProcess(40, {"ipconfig", "/all"}, false, 1, 59)});
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.notes, std::vector<std::string>{"UI migration deferred: pid=40 command=ipconfig GUI=false"});
}

// The boundary case: an age of 0 is not below a minimum of 0, so the probe is tolerated at once.
TEST(WineIdleGuardValidate, AnyOrphanedProbeIsStaleFromMinimumAgeZero) {
    auto result = validated({observedProcess(40, {"ipconfig", "/all"}, false, 1, 0)}, 0);
    EXPECT_TRUE(result.passed);
    ASSERT_EQ(result.notes.size(), 2u);
    EXPECT_EQ(result.notes[0], "UI migration preflight: stale orphan pid=40 command=ipconfig /all age=0s will "
                               "be stopped with this prefix's Wine server");
}

// Covers doubled and trailing slashes, a bare drive and first arguments that leave no name at all,
// such as two backslashes.
TEST(WineIdleGuardValidate, CommandNames) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"C:\\Program Files\\QelvanStudio\\B\\QelvanStudio.exe", ""}, "QelvanStudio.exe"},
        {{"C:/windows//system32/notepad.exe/"}, "notepad.exe"},
        {{"autoupdate.exe"}, "autoupdate.exe"},
        {{"C:\\"}, "C:"},
        {{""}, "unknown"},
        {{"\\\\"}, "unknown"},
        {{}, "unknown"},
    };
    for (const auto& [arguments, command] : cases) {
        // The window flag forces a refusal for every row, which is what puts the command name into
        // a note.
        auto result = validated({observedProcess(50, arguments, true)});
        EXPECT_FALSE(result.passed);
        EXPECT_EQ(result.notes,
                  std::vector<std::string>{"UI migration deferred: pid=50 command=" + command + " GUI=true"})
            << (arguments.empty() ? "(none)" : arguments.front());
    }
}

// Both 61 and 62 would block. Only the first is named, and the helper before it leaves no trace in
// the notes.
TEST(WineIdleGuardValidate, StopsAtTheFirstBlocker) {
    auto result = validated({observedProcess(60, {"C:\\windows\\system32\\services.exe"}),
                             observedProcess(61, {"C:\\a\\first.exe"}), observedProcess(62, {"C:\\b\\second.exe"})});
    EXPECT_FALSE(result.passed);
    EXPECT_EQ(result.notes, std::vector<std::string>{"UI migration deferred: pid=61 command=first.exe GUI=false"});
}

// --- requireIdle over a fake table ------------------------------------------------------------

TEST_F(GuardTest, NoWineProcessPassesWithoutNote) {
    FakeProcess shell;
    shell.pid = 400;
    shell.executable = "/bin/bash";
    shell.arguments = {"bash"};
    // The shell carries the guarded prefix in its environment, as a script that starts Wine might.
    // Only its executable name keeps it out.
    shell.environment = {"WINEPREFIX=" + prefix.string()};
    table.processes.push_back(shell);
    EXPECT_TRUE(passes());
    EXPECT_TRUE(notes.empty());
}

// The table holds nothing but idle helpers, so the refusal can come only from the failed listing.
// It happens before any single process is looked at, which is why no reason is noted.
TEST_F(GuardTest, UnlistableTableIsBusyWithoutNote) {
    addHelpers();
    table.listingFails = true;
    EXPECT_FALSE(passes());
    EXPECT_TRUE(notes.empty());
}

// The helpers here pass through the whole scan, with padded arguments and an environment, and not
// just through the classification.
TEST_F(GuardTest, OnlyHelpersPass) {
    addHelpers();
    EXPECT_TRUE(passes());
    EXPECT_EQ(notes, std::vector<std::string>{helpersNote(7)});
}

TEST_F(GuardTest, ClientIsRefusedWithItsWindowFlag) {
    addHelpers();
    table.processes.push_back(wineProcess(300, {"C:\\windows\\system32\\notepad.exe"}));
    // Lists only the client's pid, so the seven helpers stay windowless and the note's GUI=true
    // belongs to 300.
    applications.applications = {300};
    EXPECT_FALSE(passes());
    EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=300 command=notepad.exe GUI=true"});
}

// Each copy differs from a blocking client in one respect, so each rule for skipping is needed for
// the scan to pass. The unmodified `client` is not put into the table.
TEST_F(GuardTest, ProcessesThatAreNotTheUsersWineProcessesAreSkipped) {
    FakeProcess client = wineProcess(300, {"C:\\client.exe"});
    FakeProcess ownProcess = client;
    ownProcess.pid = kSelf;
    FakeProcess init = client;
    // The scan ignores pids below 2 before it asks anything about them.
    init.pid = 1;
    FakeProcess otherUser = client;
    otherUser.pid = 301;
    otherUser.user = kUser + 1;
    FakeProcess notWine = client;
    notWine.pid = 302;
    // The name merely begins with "wine", and the whole last component has to match.
    notWine.executable = "/usr/bin/wine-preloader";
    FakeProcess otherPrefix = client;
    otherPrefix.pid = 303;
    // This one is inspected completely and dropped only when its prefix is compared.
    otherPrefix.environment = {"WINEPREFIX=" + (temp / "Other").string()};
    FakeProcess gone = client;
    gone.pid = 304;
    gone.alive = false;
    table.processes = {init, ownProcess, otherUser, notWine, otherPrefix, gone};
    EXPECT_TRUE(passes());
    EXPECT_TRUE(notes.empty());
}

// The directory is arbitrary: only the last component of the executable decides whether a process
// is looked at.
TEST_F(GuardTest, EveryWineExecutableNameCounts) {
    applications.applications = {300};
    for (const char* name : {"wine", "wine64", "wineserver"}) {
        FakeProcess client = wineProcess(300, {"C:\\client.exe"});
        client.executable = std::string("/opt/engine/bin/") + name;
        table.processes = {client};
        EXPECT_FALSE(passes()) << name;
        EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=300 command=client.exe GUI=true"});
    }
}

TEST_F(GuardTest, MissingWinePrefixIsBusy) {
    FakeProcess process = wineProcess(412, {"C:\\windows\\system32\\services.exe"});
    // Two near misses: the name without an equals sign, and a longer name that ends in it. The
    // program is a helper, so only the missing value can cause the refusal.
    process.environment = {"HOME=/home/user", "WINEPREFIX", "XWINEPREFIX=" + prefix.string()};
    table.processes = {process};
    EXPECT_FALSE(passes());
    EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=412 no WINEPREFIX in process environment"});
}

// The first value names another directory, so the process is skipped although the second names the
// guarded prefix.
TEST_F(GuardTest, FirstWinePrefixCounts) {
    FakeProcess process = wineProcess(300, {"C:\\client.exe"});
    process.environment = {"WINEPREFIX=" + (temp / "Other").string(), "WINEPREFIX=" + prefix.string()};
    table.processes = {process};
    EXPECT_TRUE(passes());
}

// The arguments name a helper that would otherwise pass, so the refusals come from the errors
// alone.
TEST_F(GuardTest, UnreadableArgumentsOfALiveProcessAreBusy) {
    struct Case {
        int sizeError, readError;
        std::string note;
    };
    // The notes spell out Linux's error numbers: EACCES is 13 and EIO is 5. One case fails at
    // sizing, the other at reading.
    for (const auto& c : std::vector<Case>{
             {EACCES, 0, "UI migration deferred: pid=500 cannot size process arguments errno=13"},
             {0, EIO, "UI migration deferred: pid=500 cannot read process arguments errno=5"}}) {
        FakeProcess process = wineProcess(500, {"C:\\windows\\system32\\services.exe"});
        process.sizeError = c.sizeError;
        process.readError = c.readError;
        table.processes = {process};
        EXPECT_FALSE(passes());
        EXPECT_EQ(notes, std::vector<std::string>{c.note});
    }
}

// The process ends between the question about its executable and the one about its arguments:
// reaped at once, or left a zombie (alive to kill(0), without executable) by its parent.
class VanishingTable final : public ProcessTable {
public:
    VanishingTable(const FakeProcessTable& inner, bool reaped) : inner_(inner), reaped_(reaped) {}
    std::vector<std::int32_t> processIdentifiers() const override { return inner_.processIdentifiers(); }
    std::optional<Record> record(std::int32_t pid) const override { return inner_.record(pid); }
    std::optional<std::string> executablePath(std::int32_t pid) const override {
        // Without reaping, the first question is answered and later ones are not, as for a zombie.
        // The count is per object, so one object serves a single scan of a single process.
        if (!reaped_ && executableAsked_++ > 0) return std::nullopt;
        return inner_.executablePath(pid);
    }
    ArgumentArea argumentArea(std::int32_t pid) const override { return inner_.argumentArea(pid); }
    // Says the process is gone only in the reaped case. As a zombie it still counts as alive, and
    // the missing executable has to reveal its end.
    bool isAlive(std::int32_t) const override { return !reaped_; }
    std::int32_t ownPID() const override { return inner_.ownPID(); }
    uid_t realUserID() const override { return inner_.realUserID(); }
    double now() const override { return inner_.now(); }
    double steadyNow() const override { return inner_.steadyNow(); }
    void pause(double seconds) const override { inner_.pause(seconds); }

private:
    // A reference: the fake table must outlive this wrapper.
    const FakeProcessTable& inner_;
    const bool reaped_;
    // Mutable because the interface makes executablePath const.
    mutable int executableAsked_ = 0;
};

// Covers both ways to vanish at each of the three places where the guard asks whether the process
// is still running: sizing, reading and splitting the arguments.
TEST_F(GuardTest, ProcessThatVanishesWhileInspectedIsSkipped) {
    for (bool reaped : {true, false}) {
        for (int variant = 0; variant < 3; ++variant) {
            FakeProcess process = wineProcess(500, {"C:\\client.exe"});
            // Variant 0 fails at sizing, 1 at reading, and 2 reads back empty, which argumentsOf
            // rejects.
            if (variant == 0) process.sizeError = ENOENT;
            if (variant == 1) process.readError = ESRCH;
            if (variant == 2) process.rawCommandLine = "";
            table.processes = {process};
            // Built anew for every run so that the count of executable questions starts at zero.
            VanishingTable vanishing(table, reaped);
            std::vector<std::string> lines;
            EXPECT_NO_THROW(WineIdleGuard::requireIdle(testing::hostFiles(), vanishing, applications, prefix, 60,
                                                       [&](const std::string& l) { lines.push_back(l); }))
                << variant << (reaped ? " reaped" : " zombie");
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST_F(GuardTest, UnrecognizedArgumentsAreBusy) {
    // An empty buffer, a last string without its zero byte, and 10000 empty arguments, one more
    // than the limit of 9999. The loop variable hides the raw() helper only inside the body, so
    // the call in the list still works.
    for (std::string raw : {std::string(), raw("C:\\client.exe\0partial"),
                            std::string(10000, '\0')}) {
        FakeProcess process = wineProcess(600, {});
        process.rawCommandLine = raw;
        table.processes = {process};
        // The process stays alive, so in contrast to the vanishing one above, an unreadable
        // command line must refuse.
        EXPECT_FALSE(passes()) << raw.size();
        EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=600 unrecognized process arguments"});
    }
}

TEST_F(GuardTest, InitialisingSiblingCountsOnlyOnceItIsGone) {
    fs::path sibling = temp / ".WinePrefix.init.4F2A";
    // While the temporary directory exists it is a prefix of its own, and a client in it is no
    // obstacle.
    fs::create_directories(sibling);
    FakeProcess client = wineProcess(700, {"C:\\client.exe"});
    client.environment = {"WINEPREFIX=" + sibling.string()};
    table.processes = {client};
    EXPECT_TRUE(passes());
    EXPECT_TRUE(notes.empty());

    // Stands for the move into place: the name no longer exists, so the same client now counts as
    // working in the prefix.
    fs::remove(sibling);
    // Each scan resolves the names afresh, so the answer changes although the process table did
    // not.
    EXPECT_FALSE(passes());
    EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=700 command=client.exe GUI=false"});
}

TEST_F(GuardTest, ProbeAgeComesFromTheStartTime) {
    FakeProcess probe = wineProcess(800, {"C:\\windows\\system32\\ipconfig.exe", "/all"});
    // An orphan; with a living parent the age would not matter.
    probe.parent = 1;
    probe.startTime = kNow - 61;
    table.processes = {probe};
    EXPECT_TRUE(passes(60));
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0], "UI migration preflight: stale orphan pid=800 command=ipconfig /all age=61s will be "
                        "stopped with this prefix's Wine server");

    // Two seconds younger, the same probe falls below the minimum and blocks. The refusal names
    // the actual program, "ipconfig.exe", while the note on a stale probe uses a fixed text.
    table.processes[0].startTime = kNow - 59;
    EXPECT_FALSE(passes(60));
    EXPECT_EQ(notes, std::vector<std::string>{"UI migration deferred: pid=800 command=ipconfig.exe GUI=false"});

    // A start time in the future (a clock set back) counts as age 0.
    table.processes[0].startTime = kNow + 30;
    // Passes because the age of -30 is raised to 0, which meets a minimum of 0.
    EXPECT_TRUE(passes(0));
    EXPECT_EQ(notes[0], "UI migration preflight: stale orphan pid=800 command=ipconfig /all age=0s will be "
                        "stopped with this prefix's Wine server");
    // Age 0 is below a minimum of 1, so a start time in the future does not make a probe look old.
    EXPECT_FALSE(passes(1));
}

TEST_F(GuardTest, OmittedNoteIsFine) {
    addHelpers();
    // A client is needed here: its refusal makes the guard try to write a reason with no note
    // given.
    table.processes.push_back(wineProcess(300, {"C:\\client.exe"}));
    EXPECT_THROW(WineIdleGuard::requireIdle(testing::hostFiles(), table, applications, prefix, 60), Error);
}

// --- waitUntilIdle -----------------------------------------------------------------------------

TEST_F(GuardTest, WaitGivesUpAfterFiveSecondsWithOneSetOfNotes) {
    addHelpers();
    table.processes.push_back(wineProcess(300, {"C:\\client.exe"}));
    std::vector<std::string> lines;
    // Only the difference matters, so the test does not depend on where the fake's clock starts.
    double started = table.steady;
    try {
        WineIdleGuard::waitUntilIdle(testing::hostFiles(), table, applications, prefix,
                                     [&](const std::string& line) { lines.push_back(line); });
        // Returning would mean the client was overlooked, and without this line the test could
        // pass.
        ADD_FAILURE() << "waitUntilIdle returned";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::ui, 2));
    }
    // Many attempts failed, yet only the last one was given the note, so the reason appears once.
    EXPECT_EQ(lines, std::vector<std::string>{"UI migration deferred: pid=300 command=client.exe GUI=false"});
    EXPECT_GE(table.steady - started, 5.0);
    // The deadline is checked between slices, so the wait can overrun by at most one slice. The
    // tiny extra allows for rounding when 0.2 is added repeatedly.
    EXPECT_LE(table.steady - started, 5.0 + 0.2 + 1e-9);
    EXPECT_GE(table.pauses, 25);  // 0.2-second slices; rounding may add one
    EXPECT_LE(table.pauses, 26);
}

TEST_F(GuardTest, WaitReturnsOnceTheClientHasGone) {
    addHelpers();
    table.processes.push_back(wineProcess(300, {"C:\\client.exe"}));
    // Removes the last entry, the client, during the third pause, so the fourth attempt finds only
    // helpers.
    table.onPause = [](FakeProcessTable& t) {
        if (t.pauses == 3) t.processes.pop_back();
    };
    std::vector<std::string> lines;
    WineIdleGuard::waitUntilIdle(testing::hostFiles(), table, applications, prefix,
                                 [&](const std::string& line) { lines.push_back(line); });
    // The successful attempt is one of the quiet ones, so even the usual summary line is absent.
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(table.pauses, 3);
}

TEST_F(GuardTest, WaitToleratesOnlyProbesFromSixtySeconds) {
    FakeProcess probe = wineProcess(800, {"ipconfig", "/all"});
    probe.parent = 1;
    // At 30 seconds, the probe could not reach 60 during a wait of about five, so this refusal
    // does not depend on whether the fake clock ages it.
    probe.startTime = kNow - 30;
    table.processes = {probe};
    EXPECT_THROW(WineIdleGuard::waitUntilIdle(testing::hostFiles(), table, applications, prefix, {}), Error);
    // Exactly 60 seconds is accepted, and the first attempt already passes.
    table.processes[0].startTime = kNow - 60;
    EXPECT_NO_THROW(WineIdleGuard::waitUntilIdle(testing::hostFiles(), table, applications, prefix, {}));
}

// --- matches -------------------------------------------------------------------------------

TEST(WineIdleGuardMatches, PrefixIdentity) {
    TempDir temp;
    fs::path prefix = temp / "WinePrefix";
    fs::create_directories(prefix);
    fs::create_directories(temp / "Other");
    // A temporary sibling that still exists, for the case where the name fits but the directory
    // has not been moved.
    fs::create_directories(temp / ".WinePrefix.init.present");
    fs::create_directories(temp / "nested");
    // Lets the prefix be reached by a second path, which resolving must reduce to the first.
    fs::create_directory_symlink(prefix, temp / "link");

    struct Case {
        std::string value;
        bool matches;
    };
    // The accepted rows are other spellings of the same directory, plus a vanished temporary
    // sibling. The rejected ones show the limits: a child or parent of the prefix, a sibling still
    // present, a temporary name under another parent or without its leading dot, and a plain name
    // that does not exist.
    const std::vector<Case> cases = {
        {prefix.string(), true},
        {prefix.string() + "/", true},
        {(temp / "Other" / ".." / "WinePrefix").string(), true},
        {(temp / "." / "WinePrefix").string(), true},
        {(temp / "link").string(), true},
        {(temp / "Other").string(), false},
        {(prefix / "drive_c").string(), false},
        {temp.path().string(), false},
        {(temp / ".WinePrefix.init.present").string(), false},
        {(temp / ".WinePrefix.init.gone").string(), true},
        {(temp / "nested" / ".WinePrefix.init.gone").string(), false},
        {(temp / "WinePrefix.init.gone").string(), false},
        {(temp / "never-made").string(), false},
    };
    for (const auto& c : cases) EXPECT_EQ(WineIdleGuard::matches(testing::hostFiles(), c.value, prefix), c.matches) << c.value;

    // The prefix given through a link or with a trailing slash is the same prefix.
    EXPECT_TRUE(WineIdleGuard::matches(testing::hostFiles(), prefix.string(), temp / "link"));
    // The sibling is compared with the directory the link leads to, so the temporary name is
    // recognised through the link as well.
    EXPECT_TRUE(WineIdleGuard::matches(testing::hostFiles(), (temp / ".WinePrefix.init.gone").string(), temp / "link"));
    EXPECT_TRUE(WineIdleGuard::matches(testing::hostFiles(), prefix.string(), fs::path(prefix.string() + "/")));
}

// Pins domain, code and the full message, since callers recognise the refusal by the first two and
// the user reads the third.
TEST(WineIdleGuardBusy, ExactError) {
    Error error = WineIdleGuard::busy();
    EXPECT_EQ(error.domain(), "QelvanStudio.UI");
    EXPECT_EQ(error.code(), 2);
    EXPECT_EQ(error.description(),
              "显示/字体设置需要在客户端完全退出后应用。检测到正在运行的 Wine 客户端，或无法安全确认进程归属；"
              "未修改配置、未终止业务进程。请退出旧客户端后重试。");
}

}  // namespace
}  // namespace qelvan
