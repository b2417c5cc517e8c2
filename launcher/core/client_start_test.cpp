// The client's start and the clean-up after it, over a fake engine: the loader's script
// records how it was started and ends as the test says.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include <sys/wait.h>
#include <unistd.h>

#include "base/launcher_error.h"
#include "core/launcher.h"
#include "core/prefix_lock.h"
#include "host/dock_session_owner.h"
#include "support/error_matching.h"
#include "support/fake_engine_bundle.h"
#include "support/host_services.h"
#include "platform/process_control.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "support/fake_font_catalogue.h"
#include "support/faulty_file_system.h"
#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// The fake engine's loader makes a minimal prefix for "wineboot.exe"; started for anything
// else (the updater), it records its arguments, directory and session variables in `calls`
// and then runs `updater` (a shell snippet). Its server answers "no server" to -k.
struct ClientEngine {
    testing::FakeEngineBundle bundle{{.updaterSeed = true, .bridge = true, .runtimeCheck = true}};
    const TempDir& dir = bundle.dir;
    fs::path app = bundle.app;
    fs::path engine = bundle.engine;
    fs::path calls = dir / "calls";
    fs::path serverCalls = dir / "server-calls";
    const ProcessTable* table = testing::hostServices().processes;
    const ProcessControl* control = testing::hostServices().control;
    testing::FakeFontCatalogue noFonts{{}};

    explicit ClientEngine(const std::string& updater = "exit 0") {
        bundle.writeLoader(std::string(testing::FakeEngineBundle::kMinimalPrefixWineboot) +
               "printf '%s\\n' \"$@\" \"cwd=$PWD\" \"track=$QELVANSTUDIO_DOCK_TRACK\" \"prefix=$WINEPREFIX\" >> '" + calls.string() + "'\n" +
               updater);
        bundle.writeServer("echo \"$1\" >> '" + serverCalls.string() + "'\n[ \"$1\" = -k ] && exit 1; exit 0");
        bundle.environment["XDG_RUNTIME_DIR"] = dir.path().string();
    }

    std::unique_ptr<Launcher> launcher(FileSystem* files = nullptr) {
        HostServices services = testing::hostServices();
        if (files) services.files = files;
        services.fonts = &noFonts;
        return bundle.launcher(services);
    }
};

// The status handed to onExit, waited for with a limit.
class ExitStatus {
public:
    WatchedChildProcess::TerminationHandler handler() {
        return [this](std::int32_t status) {
            std::lock_guard lock(mutex_);
            status_ = status;
            changed_.notify_all();
        };
    }
    std::optional<std::int32_t> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return status_.has_value(); });
        return status_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::int32_t> status_;
};

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(ClientStart, WithoutASessionTheUpdaterRunsDirectlyInItsOwnDirectory) {
    ClientEngine engine("exit 0");
    auto launcher = engine.launcher();
    ExitStatus exit;
    auto process = launcher->client().startClient(exit.handler());
    ASSERT_TRUE(process);
    EXPECT_EQ(exit.wait(), 0);

    const LaunchConfiguration& c = launcher->configuration();
    const fs::path updater = c.clientUpdater;
    EXPECT_EQ(updater, c.prefix / "drive_c/Program Files/QelvanStudio" / c.windowsSubdirectory / "autoupdate.exe");
    EXPECT_EQ(lines(readText(engine.calls)),
              (std::vector<std::string>{updater.string(), "cwd=" + updater.parent_path().string(), "track=",
                                        "prefix=" + c.prefix.string()}));
    const std::string log = readText(launcher->log().path());
    EXPECT_NE(log.find("] launching updater from external prefix\n"), std::string::npos) << log;
}

TEST(ClientStart, ThroughTheSessionTheUpdaterIsTrackedAndToolsAreNot) {
    ClientEngine engine("exit 0");
    auto launcher = engine.launcher();
    auto session = launcher->client().enableDockIntegration();
    EXPECT_EQ(launcher->client().dockSession(), session);
    EXPECT_EQ(session->bridge(), engine.app / "Contents/Frameworks/QelvanStudioDockBridge.so");
    EXPECT_EQ(session->icon(), engine.app / "Contents/Resources/AppIcon.png");
    EXPECT_EQ(session->directory().parent_path(), engine.dir.path());

    ExitStatus exit;
    auto process = launcher->client().startClient(exit.handler());
    EXPECT_EQ(exit.wait(), 0);
    // The loader sees only the updater: the session's variables were set by env before it.
    auto recorded = lines(readText(engine.calls));
    ASSERT_GE(recorded.size(), 3u);
    EXPECT_EQ(recorded[0], launcher->configuration().clientUpdater.string());
    EXPECT_EQ(recorded[2], "track=1");

    // A tool while the session is present: tracking off, and the log shows its own arguments.
    fs::remove(engine.calls);
    EXPECT_EQ(launcher->tools().run(launcher->tools().tools().wine, {"reg.exe", "query"}), 0);
    recorded = lines(readText(engine.calls));
    EXPECT_EQ(recorded[0], "reg.exe");
    EXPECT_EQ(recorded[3], "track=0");
    const std::string log = readText(launcher->log().path());
    EXPECT_NE(log.find("] run wine64 arguments=[\"reg.exe\", \"query\"]\n"), std::string::npos) << log;

    // A failed second session leaves the first in place.
    fs::remove(engine.app / "Contents/Frameworks/QelvanStudioDockBridge.so");
    EXPECT_THROW(launcher->client().enableDockIntegration(), Error);
    EXPECT_EQ(launcher->client().dockSession(), session);
}

TEST(ClientStart, OnExitGetsTheExitCodeOrTheSignalNumber) {
    {
        ClientEngine engine("exit 3");
        auto launcher = engine.launcher();
        ExitStatus exit;
        auto process = launcher->client().startClient(exit.handler());
        EXPECT_EQ(exit.wait(), 3);
        EXPECT_FALSE(process->isRunning());
    }
    {
        ClientEngine engine("exec sleep 60");
        auto launcher = engine.launcher();
        ExitStatus exit;
        auto process = launcher->client().startClient(exit.handler());
        // Killed once it has recorded its start, so the signal reaches the sleeping updater.
        for (int i = 0; i < 500 && !fs::exists(engine.calls); ++i) engine.table->pause(0.01);
        engine.control->kill(process->pid());
        EXPECT_EQ(exit.wait(), SIGKILL);
    }
}

// A file system on which one file looks absent to the existence check.
class HidingFileSystem : public testing::FaultyFileSystem {
public:
    bool exists(const path& p) override { return p != hidden && FaultyFileSystem::exists(p); }
    fs::path hidden;
};

TEST(ClientStart, AMissingUpdaterIsReportedAndNothingStarts) {
    ClientEngine engine;
    HidingFileSystem files;
    auto launcher = engine.launcher(&files);
    // Gone after the bootstrap restored it (another program removed it in between).
    files.hidden = launcher->configuration().clientUpdater;
    bool called = false;
    EXPECT_EQ(testing::errorOf([&] { launcher->client().startClient([&called](std::int32_t) { called = true; }); })
                  .description(),
              "autoupdate.exe 不存在：" + launcher->configuration().clientUpdater.string());
    EXPECT_FALSE(fs::exists(engine.calls));
    EXPECT_FALSE(called);
}

TEST(ClientStart, TheIdlePrefixsServerIsStoppedAtOnce) {
    ClientEngine engine;
    auto launcher = engine.launcher();
    launcher->bootstrapOnly();
    fs::remove(engine.serverCalls);
    EXPECT_TRUE(launcher->client().stopIdlePrefixAfterClientExit());
    EXPECT_EQ(readText(engine.serverCalls), "-k\n-w\n");
    const std::string log = readText(launcher->log().path());
    EXPECT_NE(log.find("] idle prefix Wine server stopped after client exit\n"), std::string::npos) << log;
}

// Until `pid` runs `program` with its environment readable: for a moment after the exec the
// process shows its new executable but an empty argument area, in which the idle guard would
// not see the prefix.
void waitUntilExecuted(const ProcessTable& table, std::int32_t pid, const fs::path& program) {
    auto started = [&] {
        if (table.executablePath(pid) != program.string()) return false;
        return table.argumentArea(pid).environment.find("WINEPREFIX=") != std::string::npos;
    };
    for (int i = 0; i < 500 && !started(); ++i) table.pause(0.01);
}

// A stand-in for the client, running in the launcher's prefix as a program named like the
// engine's loader (one that ignores SIGTERM), with `environment` besides WINEPREFIX; returned
// once its environment can be read.
std::unique_ptr<testing::TestChild> startStandInClient(const ClientEngine& engine, const Launcher& launcher,
                                                       const Environment& environment = {}) {
    const fs::path program = engine.engine / ".client/wine64";
    fs::create_directories(program.parent_path());
    fs::copy_file(testing::binaryDir() / "stubborn_process", program);
    ChildProcessOptions options;
    options.executable = program;
    options.arguments = {"C:\\Program Files\\QelvanStudio\\B\\qelvanstudio.exe"};
    options.environment = environment;
    options.environment["WINEPREFIX"] = launcher.configuration().prefix.string();
    options.nullOutput = true;
    auto client = std::make_unique<testing::TestChild>(options);
    waitUntilExecuted(*engine.table, client->pid(), program);
    return client;
}

TEST(ClientStart, ABusyPrefixOrAFailingServerStopIsRetriedForASecondThenSkipped) {
    {
        // A client process still works in the prefix.
        ClientEngine engine;
        auto launcher = engine.launcher();
        launcher->bootstrapOnly();
        auto running = startStandInClient(engine, *launcher);
        fs::remove(engine.serverCalls);

        const double started = engine.table->steadyNow();
        EXPECT_FALSE(launcher->client().stopIdlePrefixAfterClientExit());
        EXPECT_GE(engine.table->steadyNow() - started, 1.0);
        EXPECT_FALSE(fs::exists(engine.serverCalls));
        const std::string log = readText(launcher->log().path());
        const auto skipped = log.find("] idle prefix cleanup skipped: ");
        ASSERT_NE(skipped, std::string::npos) << log;
        // The guard's reasons come once, just before the skip line.
        const std::string reason = "pid=" + std::to_string(running->pid()) + " ";
        EXPECT_LT(log.find(reason), skipped) << log;
        EXPECT_EQ(log.find(reason, skipped), std::string::npos) << log;
    }
    {
        ClientEngine engine;
        auto launcher = engine.launcher();
        launcher->bootstrapOnly();
        testing::writeScript(engine.engine / "bin/wineserver", "echo \"$1\" >> '" + engine.serverCalls.string() + "'\nexit 3");
        fs::remove(engine.serverCalls);
        EXPECT_FALSE(launcher->client().stopIdlePrefixAfterClientExit());
        EXPECT_GT(lines(readText(engine.serverCalls)).size(), 2u);
        const std::string log = readText(launcher->log().path());
        EXPECT_NE(log.find("] idle prefix cleanup skipped: 命令失败（3）：wineserver -k\n"), std::string::npos) << log;
    }
}

// A client left running by a launcher that was killed: a process named like Wine's loader inside
// the engine, running the client in the prefix, started through the dead launcher's session.
struct LeftoverFixture {
    ClientEngine engine;
    std::unique_ptr<Launcher> launcher = engine.launcher();
    fs::path deadSession = engine.dir / "qelvanstudio-dock-DEAD";
    std::int32_t deadLauncher = 0;
    std::unique_ptr<testing::TestChild> client;

    LeftoverFixture() {
        launcher->bootstrapOnly();
        // The dead launcher: a process that ran and was reaped.
        ChildProcessOptions quick;
        quick.executable = "/bin/true";
        quick.nullOutput = true;
        testing::TestChild gone(quick);
        deadLauncher = gone.pid();
        auto record = engine.table->record(deadLauncher);
        EXPECT_EQ(gone.waitUntilExit(), 0);
        fs::create_directories(deadSession);
        writeText(deadSession / "launcher.owner",
                  DockSessionOwner::record({deadLauncher, record ? record->start : ProcessStartTime{}}));

        client = startStandInClient(engine, *launcher,
                                    {{"QELVANSTUDIO_DOCK_SESSION", deadSession.string()},
                                     {"QELVANSTUDIO_DOCK_PARENT", std::to_string(deadLauncher)}});
    }
};

// The start adopts the client instead of starting the updater, removes the dead launcher's
// session directory (not its own), and follows the client until it has gone.
TEST(ClientStart, AClientLeftByALauncherThatIsGoneIsAdopted) {
    LeftoverFixture f;
    auto session = f.launcher->client().enableDockIntegration();
    auto adopted = f.launcher->client().adoptLeftoverClient();
    ASSERT_TRUE(adopted) << readText(f.launcher->log().path());
    EXPECT_EQ(adopted->adopted(), std::vector<std::int32_t>{f.client->pid()});
    EXPECT_EQ(adopted->children(), (std::vector<DockChild>{{f.client->pid(), 0, false, false, true}}));
    EXPECT_FALSE(fs::exists(f.deadSession));
    EXPECT_TRUE(fs::exists(session->directory()));
    EXPECT_FALSE(fs::exists(f.engine.calls)) << "nothing was started";
    const std::string log = readText(f.launcher->log().path());
    const std::string pid = std::to_string(f.client->pid()), dead = std::to_string(f.deadLauncher);
    EXPECT_NE(log.find("] adopting the client a launcher that is gone left running: Wine processes [" + pid +
                       "], started by launcher pid=" + dead + "; the updater is not started again\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] removed dock session directory qelvanstudio-dock-DEAD of launcher pid=" + dead + " that is gone\n"),
              std::string::npos)
        << log;

    f.client->kill();
    EXPECT_TRUE(adopted->children().empty());
}

// Without a prefix nothing can be left over; with the prefix lock held by another launcher the
// start fails as its bootstrap would.
TEST(ClientStart, AdoptionLooksUnderThePrefixLock) {
    {
        ClientEngine engine;
        auto launcher = engine.launcher();
        EXPECT_FALSE(launcher->client().adoptLeftoverClient());
        EXPECT_FALSE(fs::exists(launcher->configuration().prefixLock));
    }
    LeftoverFixture f;
    int ready[2], release[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(release), 0);
    const std::string lock = f.launcher->configuration().prefixLock.string();
    pid_t holder = ::fork();
    if (holder == 0) {
        // lockf excludes other processes only: the other launcher is a forked child. It holds
        // the lock until the test closes its end of `release`, or ends.
        ::close(ready[0]);
        ::close(release[1]);
        PrefixLock held(lock);
        char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(release[0], &byte, 1);
        ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const Error error = testing::errorOf([&] { f.launcher->client().adoptLeftoverClient(); });
    EXPECT_TRUE(LauncherError::is(error, LauncherError::Case::initializationBusy)) << error.debugDescription();
    EXPECT_TRUE(fs::exists(f.deadSession));
    ::close(release[1]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ::close(ready[0]);
    EXPECT_TRUE(f.launcher->client().adoptLeftoverClient());
}

}  // namespace
}  // namespace qelvan
