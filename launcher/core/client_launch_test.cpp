// The client's start and the clean-up after it, over a fake engine: the loader's script
// records how it was started and ends as the test says.

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/launcher_error.h"
#include "core/launcher.h"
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
    // Declared first because the paths below are built from it in member order. It is also
    // destroyed last, after everything that may still use the directory.
    TempDir dir;
    fs::path app = dir / "QelvanStudio.app";
    fs::path engine = app / "Contents/Resources/WineEngine";
    fs::path calls = dir / "calls";
    fs::path serverCalls = dir / "server-calls";
    // The launcher gets plain pointers to these services, so a test declares its engine before its
    // launcher, which is then destroyed first.
    std::unique_ptr<ProcessTable> table = makeProcessTable();
    std::unique_ptr<ProcessControl> control = makeProcessControl();
    std::unique_ptr<RunningApplications> applications = makeRunningApplications();
    testing::FakeFontCatalogue noFonts{{}};

    explicit ClientEngine(const std::string& updater = "exit 0") {
        fs::create_directories(app / "Contents/Resources/Seed/B");
        // The bootstrap restores the updater in the prefix from this seed. Its content is not run,
        // because the fake loader just records the path it is given.
        writeText(app / "Contents/Resources/Seed/B/autoupdate.exe", "MZ updater");
        fs::create_directories(app / "Contents/Frameworks");
        // An empty file is enough for a session to be created. Without the file the creation
        // throws, which the session test uses.
        writeText(app / "Contents/Frameworks/QelvanStudioDockBridge.so", "");
        // The wineboot branch exits before the recording, so the bootstrap's prefix creation
        // leaves nothing in `calls`. printf repeats its format for each argument, so the position
        // of the later lines depends on the argument count: one argument gives cwd at index 1 and
        // track at 2, two arguments give track at 3. The file is appended to, so a test that wants
        // one start alone removes it first.
        testing::writeScript(engine / "bin/wine64",
               "if [ \"$1\" = wineboot.exe ]; then\n"
               "  mkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n"
               "  printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/system.reg\"\n"
               "  printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/user.reg\"\n"
               "  exit 0\n"
               "fi\n"
               "printf '%s\\n' \"$@\" \"cwd=$PWD\" \"track=$QELVANSTUDIO_DOCK_TRACK\" \"prefix=$WINEPREFIX\" >> '" + calls.string() + "'\n" +
               updater);
        // Exit status 1 for -k is taken as "no server was running", not as a failure, and the
        // launcher goes on to -w, which gets 0. Each call adds its first argument as a line.
        testing::writeScript(engine / "bin/wineserver",
                             "echo \"$1\" >> '" + serverCalls.string() + "'\n[ \"$1\" = -k ] && exit 1; exit 0");
        const fs::path check = app / "Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck";
        // copy_file does not create missing directories, so the nested helper path must exist
        // before the copy.
        fs::create_directories(check.parent_path());
        fs::copy_file(testing::runtimeCheckExecutable(), check);
    }

    std::unique_ptr<Launcher> launcher(FileSystem* files = nullptr) {
        HostServices services;
        services.files = files;
        services.fonts = &noFonts;
        services.processes = table.get();
        services.control = control.get();
        services.applications = applications.get();
        Bundle bundle;
        bundle.directory = app;
        bundle.resources = app / "Contents/Resources";
        bundle.privateFrameworks = app / "Contents/Frameworks";
        // HOME lies inside the temporary directory, away from the user's own files.
        // XDG_RUNTIME_DIR decides where the session directory is created, which the session test
        // checks. PATH is needed by the scripts for mkdir and sleep.
        Environment environment{{"HOME", (dir / "home").string()}, {"PATH", "/usr/bin:/bin"},
                                {"XDG_RUNTIME_DIR", dir.path().string()}};
        return std::make_unique<Launcher>(bundle, environment, services);
    }
};

// The status handed to onExit, waited for with a limit.
class ExitStatus {
public:
    // The returned function keeps a pointer to this object and runs on another thread, so the
    // object must outlive the watched process. The tests declare it before the process for that
    // reason.
    WatchedChildProcess::TerminationHandler handler() {
        return [this](std::int32_t status) {
            std::lock_guard lock(mutex_);
            status_ = status;
            changed_.notify_all();
        };
    }
    std::optional<std::int32_t> wait() {
        std::unique_lock lock(mutex_);
        // The predicate covers a status that arrived before the wait began as well as spurious
        // wake-ups. After 20 seconds the result is an empty optional, so a comparison with a
        // number fails and the test does not hang.
        changed_.wait_for(lock, std::chrono::seconds(20), [this] { return status_.has_value(); });
        return status_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<std::int32_t> status_;
};

// getline drops the line ends and gives no empty last element: "a\nb\n" becomes {"a", "b"}. Empty
// text gives an empty vector.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) result.push_back(line);
    return result;
}

TEST(ClientLaunch, WithoutASessionTheUpdaterRunsDirectlyInItsOwnDirectory) {
    ClientEngine engine("exit 0");
    auto launcher = engine.launcher();
    ExitStatus exit;
    auto process = launcher->startClient(exit.handler());
    ASSERT_TRUE(process);
    // Waiting for the exit also guarantees that the script has finished writing `calls` before it
    // is read below.
    EXPECT_EQ(exit.wait(), 0);

    const fs::path updater = launcher->clientUpdater();
    EXPECT_EQ(updater, launcher->prefix / "drive_c/Program Files/QelvanStudio" / launcher->windowsSubdirectory /
                           "autoupdate.exe");
    // The whole list is compared, so an additional argument to the loader or a second start would
    // fail here. "track=" is empty because no session has set the variable.
    EXPECT_EQ(lines(readText(engine.calls)),
              (std::vector<std::string>{updater.string(), "cwd=" + updater.parent_path().string(), "track=",
                                        "prefix=" + launcher->prefix.string()}));
    const std::string log = readText(launcher->log->path());
    EXPECT_NE(log.find("] launching updater from external prefix\n"), std::string::npos) << log;
}

TEST(ClientLaunch, ThroughTheSessionTheUpdaterIsTrackedAndToolsAreNot) {
    ClientEngine engine("exit 0");
    auto launcher = engine.launcher();
    auto session = launcher->enableDockIntegration();
    EXPECT_EQ(launcher->dockSession, session);
    EXPECT_EQ(session->bridge(), engine.app / "Contents/Frameworks/QelvanStudioDockBridge.so");
    EXPECT_EQ(session->icon(), engine.app / "Contents/Resources/AppIcon.png");
    // The session directory follows XDG_RUNTIME_DIR from the fixture's environment.
    EXPECT_EQ(session->directory().parent_path(), engine.dir.path());

    ExitStatus exit;
    auto process = launcher->startClient(exit.handler());
    EXPECT_EQ(exit.wait(), 0);
    // The loader sees only the updater: the session's variables were set by env before it.
    auto recorded = lines(readText(engine.calls));
    // Fatal, because the indexes 0 and 2 read below would be out of range in a shorter list.
    ASSERT_GE(recorded.size(), 3u);
    EXPECT_EQ(recorded[0], launcher->clientUpdater().string());
    EXPECT_EQ(recorded[2], "track=1");

    // A tool while the session is present: tracking off, and the log shows its own arguments.
    fs::remove(engine.calls);
    // The call waits for the tool and returns its exit status, so the record can be read straight
    // afterwards.
    EXPECT_EQ(launcher->run(launcher->tools.wine, {"reg.exe", "query"}), 0);
    recorded = lines(readText(engine.calls));
    EXPECT_EQ(recorded[0], "reg.exe");
    // Index 3 here and not 2, because two arguments come before the cwd line: reg.exe, query, cwd,
    // track.
    EXPECT_EQ(recorded[3], "track=0");
    const std::string log = readText(launcher->log->path());
    EXPECT_NE(log.find("] run wine64 arguments=[\"reg.exe\", \"query\"]\n"), std::string::npos) << log;

    // A failed second session leaves the first in place.
    fs::remove(engine.app / "Contents/Frameworks/QelvanStudioDockBridge.so");
    // The constructor throws before the launcher's member is assigned, so the pointer compared
    // below is still the first session.
    EXPECT_THROW(launcher->enableDockIntegration(), Error);
    EXPECT_EQ(launcher->dockSession, session);
}

TEST(ClientLaunch, OnExitGetsTheExitCodeOrTheSignalNumber) {
    {
        ClientEngine engine("exit 3");
        auto launcher = engine.launcher();
        ExitStatus exit;
        auto process = launcher->startClient(exit.handler());
        EXPECT_EQ(exit.wait(), 3);
        EXPECT_FALSE(process->isRunning());
    }
    {
        // exec lets sleep take over the script's process and its pid. Without it the signal would
        // end the shell and leave the sleep running for up to a minute.
        ClientEngine engine("exec sleep 60");
        auto launcher = engine.launcher();
        ExitStatus exit;
        auto process = launcher->startClient(exit.handler());
        // Killed once it has recorded its start, so the signal reaches the sleeping updater.
        for (int i = 0; i < 500 && !fs::exists(engine.calls); ++i) engine.table->pause(0.01);
        engine.control->kill(process->pid());
        // The handler gets the plain signal number, 9, and not the shell's form 128 + 9 = 137.
        EXPECT_EQ(exit.wait(), SIGKILL);
    }
}

// A file system on which one file looks absent to the existence check.
class HidingFileSystem : public testing::FaultyFileSystem {
public:
    // Until `hidden` is set it is an empty path, so real paths are answered as usual. Just the
    // existence check is affected: other operations still reach the file.
    bool exists(const path& p) override { return p != hidden && FaultyFileSystem::exists(p); }
    fs::path hidden;
};

TEST(ClientLaunch, AMissingUpdaterIsReportedAndNothingStarts) {
    ClientEngine engine;
    // Declared before the launcher, which keeps a pointer to it.
    HidingFileSystem files;
    auto launcher = engine.launcher(&files);
    // Gone after the bootstrap restored it (another program removed it in between).
    files.hidden = launcher->clientUpdater();
    bool called = false;
    try {
        // The handler must stay uncalled too: the error is thrown before a process is launched, so
        // there is no exit to report.
        launcher->startClient([&called](std::int32_t) { called = true; });
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_EQ(error.description(), "autoupdate.exe 不存在：" + launcher->clientUpdater().string());
    }
    EXPECT_FALSE(fs::exists(engine.calls));
    EXPECT_FALSE(called);
}

TEST(ClientLaunch, TheIdlePrefixsServerIsStoppedAtOnce) {
    ClientEngine engine;
    auto launcher = engine.launcher();
    launcher->bootstrapOnly();
    // Removes what the bootstrap may have recorded, so that the exact comparison below sees the
    // calls of the stop alone.
    fs::remove(engine.serverCalls);
    EXPECT_TRUE(launcher->stopIdlePrefixAfterClientExit());
    EXPECT_EQ(readText(engine.serverCalls), "-k\n-w\n");
    const std::string log = readText(launcher->log->path());
    EXPECT_NE(log.find("] idle prefix Wine server stopped after client exit\n"), std::string::npos) << log;
}

// Both ways an attempt can fail: the idle guard throws before the server is asked, or the guard
// passes and the server stop throws. Either way the method retries until its deadline and returns
// false.
TEST(ClientLaunch, ABusyPrefixOrAFailingServerStopIsRetriedForASecondThenSkipped) {
    {
        // A client process still works in the prefix.
        ClientEngine engine;
        auto launcher = engine.launcher();
        launcher->bootstrapOnly();
        // A compiled program is copied here because a script's process would show its shell as the
        // executable path. The name and the place under the engine make it look like a Wine
        // process.
        const fs::path client = engine.engine / ".client/wine64";
        fs::create_directories(client.parent_path());
        fs::copy_file(testing::binaryDir() / "stubborn_process", client);
        ChildProcessOptions options;
        options.executable = client;
        options.arguments = {"C:\\Program Files\\QelvanStudio\\B\\qelvanstudio.exe"};
        // This variable is what ties the process to the launcher's prefix for the idle guard.
        options.environment = {{"WINEPREFIX", launcher->prefix.string()}};
        options.nullOutput = true;
        testing::TestChild running(options);
        // Between fork and exec the child still shows the test's own executable, and the guard
        // could miss it. The wait is limited to 500 × 0.01 = 5 seconds.
        for (int i = 0; i < 500 && engine.table->executablePath(running.pid()) != client.string(); ++i)
            engine.table->pause(0.01);
        fs::remove(engine.serverCalls);

        const double started = engine.table->steadyNow();
        EXPECT_FALSE(launcher->stopIdlePrefixAfterClientExit());
        // The start is taken before the method computes its deadline, so giving up after the
        // deadline means that at least a full second has passed here.
        EXPECT_GE(engine.table->steadyNow() - started, 1.0);
        // The guard threw on each attempt, so control did not reach the server stop.
        EXPECT_FALSE(fs::exists(engine.serverCalls));
        const std::string log = readText(launcher->log->path());
        const auto skipped = log.find("] idle prefix cleanup skipped: ");
        ASSERT_NE(skipped, std::string::npos) << log;
        // The guard's reasons come once, just before the skip line.
        const std::string reason = "pid=" + std::to_string(running.pid()) + " ";
        EXPECT_LT(log.find(reason), skipped) << log;
        // With reasons logged on each retry or after the skip line, the order checked here would
        // not show a single final report.
        EXPECT_EQ(log.find(reason, skipped), std::string::npos) << log;
    }
    {
        ClientEngine engine;
        auto launcher = engine.launcher();
        launcher->bootstrapOnly();
        // Replaced after the bootstrap, which needs a working server script. Status 3 is a
        // failure, unlike the 1 that means no server.
        testing::writeScript(engine.engine / "bin/wineserver", "echo \"$1\" >> '" + engine.serverCalls.string() + "'\nexit 3");
        fs::remove(engine.serverCalls);
        EXPECT_FALSE(launcher->stopIdlePrefixAfterClientExit());
        // A single successful stop would record two lines, -k and -w. More than two lines show
        // that the failing -k was tried again.
        EXPECT_GT(lines(readText(engine.serverCalls)).size(), 2u);
        const std::string log = readText(launcher->log->path());
        // The logged error is the server's. The guard's repeated check finds nothing wrong with
        // this prefix and must not replace it.
        EXPECT_NE(log.find("] idle prefix cleanup skipped: 命令失败（3）：wineserver -k\n"), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace qelvan
