// Prefix creation over an engine whose wineboot leaves a helper running, as Wine does when its
// server is stopped while helpers are still starting.

#include <gtest/gtest.h>

#include "core/launcher.h"
#include "host/dock_session_owner.h"
#include "host/prefix_processes.h"
#include "host/wine_idle_guard.h"
#include "platform/process_control.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "support/fake_font_catalogue.h"
#include "support/fake_engine_bundle.h"
#include "support/faulty_file_system.h"
#include "support/host_services.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// A bundle whose engine's loader, asked for "wineboot.exe", writes a minimal prefix and leaves a
// process in a session of its own that ignores SIGTERM: its executable is named wine64 and lies
// inside the engine, its arguments are the loader's, its WINEPREFIX the temporary prefix. The
// server stop answers "no server", as it does for such a process.
struct StuckHelperEngine {
    testing::FakeEngineBundle bundle{{.updaterSeed = true, .runtimeCheck = true}};
    const TempDir& dir = bundle.dir;
    fs::path engine = bundle.engine;
    fs::path pids = dir / "helper-pids";
    const ProcessTable* table = testing::hostServices().processes;
    const ProcessControl* control = testing::hostServices().control;
    const RunningApplications* applications = testing::hostServices().applications;
    testing::FakeFontCatalogue noFonts{{}};

    StuckHelperEngine() {
        // Hidden directories are not searched for engine tools.
        const fs::path helper = engine / ".helpers/wine64";
        fs::create_directories(helper.parent_path());
        fs::copy_file(testing::binaryDir() / "stubborn_process", helper);
        bundle.writeLoader(
               "[ \"$1\" = wineboot.exe ] || exit 9\n"
               "mkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n"
               "printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/system.reg\"\n"
               "printf 'WINE REGISTRY Version 2\\n' > \"$WINEPREFIX/user.reg\"\n"
               "setsid '" + helper.string() + "' 'C:\\windows\\system32\\winedevice.exe' </dev/null >/dev/null 2>&1 &\n"
               "echo $! >> '" + pids.string() + "'\n"
               "exit 0");
        bundle.writeServer("[ \"$1\" = -k ] && exit 1\nexit 0");
    }
    ~StuckHelperEngine() {
        for (std::int32_t pid : helpers()) control->kill(pid);
    }

    std::unique_ptr<Launcher> launcher(FileSystem* files = nullptr) {
        HostServices given = testing::hostServices();
        given.fonts = &noFonts;
        if (files) given.files = files;
        return bundle.launcher(given);
    }
    std::vector<std::int32_t> helpers() const {
        std::vector<std::int32_t> list;
        if (!fs::exists(pids)) return list;
        std::istringstream lines(readText(pids));
        for (std::int32_t pid; lines >> pid;) list.push_back(pid);
        return list;
    }
    // Running: alive and not merely waiting to be reaped.
    bool running(std::int32_t pid) const { return table->isAlive(pid) && table->executablePath(pid); }
};

TEST(PrefixInitialization, AHelperLeftRunningByWinebootIsEndedBeforeTheCommit) {
    StuckHelperEngine engine;
    auto owner = engine.launcher();
    const LaunchConfiguration& launcher = owner->configuration();
    testing::hostFiles().createDirectories(launcher.supportRoot);
    owner->bootstrap().initializePrefixIfNeeded();

    ASSERT_EQ(engine.helpers().size(), 1u);
    EXPECT_FALSE(engine.running(engine.helpers().front()));
    EXPECT_TRUE(fs::exists(launcher.prefix / "system.reg"));
    // The prefix is idle for the next start: no process carries the temporary name any more.
    EXPECT_NO_THROW(WineIdleGuard::requireIdle(testing::hostFiles(), *engine.table, *engine.applications,
                                               launcher.prefix, 60));
    const std::string log = readText(owner->log().path());
    EXPECT_NE(log.find("] ended leftover Wine processes of .WinePrefix.init."), std::string::npos) << log;
    EXPECT_NE(log.find("] prefix committed atomically\n"), std::string::npos) << log;
}

TEST(PrefixInitialization, StaleTemporariesOfEarlierRunsAreRemovedUnderTheLock) {
    StuckHelperEngine engine;
    const fs::path runtime = engine.dir / "runtime";
    fs::create_directories(runtime);
    engine.bundle.environment["XDG_RUNTIME_DIR"] = runtime.string();
    auto owner = engine.launcher();
    const LaunchConfiguration& launcher = owner->configuration();
    FileSystem& files = testing::hostFiles();
    files.createDirectories(launcher.supportRoot);
    owner->bootstrap().initializePrefixIfNeeded();

    // A launcher killed while wineboot ran left a whole temporary prefix with a helper in it.
    const fs::path abandoned = launcher.supportRoot / ".WinePrefix.init.4242.0A1B2C3D-0000-4000-8000-000000000000";
    fs::create_directories(abandoned / "drive_c");
    ChildProcessOptions options;
    options.executable = engine.engine / "bin/wine64";
    options.arguments = {"wineboot.exe", "--init"};
    options.environment = {{"WINEPREFIX", abandoned.string()}, {"PATH", "/usr/bin:/bin"}};
    options.nullOutput = true;
    ASSERT_EQ(ChildProcess::launch(options)->waitUntilExit(), 0);
    ASSERT_EQ(engine.helpers().size(), 2u);
    ASSERT_TRUE(engine.running(engine.helpers().back()));

    // Launchers killed in the middle of atomic writes left their temporaries beside the files.
    const std::vector<fs::path> temporaries = {
        launcher.prefix / "system.reg.qelvanstudio.a1B2c3",
        launcher.prefix / "drive_c/windows/system32/wininet.dll.qelvanstudio.ZZZZZZ",
        launcher.prefix / ".qelvanstudio-ui-backups/RUN/user.reg.qelvanstudio.000000",
        launcher.supportRoot / "UISettings.json.qelvanstudio.XyZ123",
    };
    // Names that only look similar, and the client's own files, stay.
    const std::vector<fs::path> kept = {
        launcher.prefix / "system.reg.qelvanstudio.a1B2c",
        launcher.prefix / "system.reg.qelvanstudio.a1B2c3.bak",
        launcher.prefix / "drive_c/windows/system32/client.dll.qelvanstudio.a-b_c!",
        launcher.prefix / "drive_c/users/report.txt.qelvanstudio.ABCDEF",
    };
    fs::create_directories(launcher.prefix / ".qelvanstudio-ui-backups/RUN");
    for (const auto& path : temporaries) writeText(path, "partial");
    fs::create_directories(launcher.prefix / "drive_c/users");
    for (const auto& path : kept) writeText(path, "keep");

    // A killed launcher's dock session directory, beside this launcher's own.
    const fs::path deadSession = runtime / "qelvanstudio-dock-DEAD";
    fs::create_directories(deadSession);
    writeText(deadSession / "launcher.owner", DockSessionOwner::record({engine.helpers().back(), {1, 2}}));
    const fs::path liveSession = runtime / "qelvanstudio-dock-LIVE";
    fs::create_directories(liveSession);
    writeText(liveSession / "launcher.owner", DockSessionOwner::record(*DockSessionOwner::self(*engine.table)));

    owner->bootstrap().removeStaleTemporaries();

    EXPECT_FALSE(fs::exists(deadSession));
    EXPECT_TRUE(fs::exists(liveSession / "launcher.owner"));
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_FALSE(engine.running(engine.helpers().back()));
    for (const auto& path : temporaries) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : kept) EXPECT_EQ(readText(path), "keep") << path;
    EXPECT_TRUE(fs::exists(launcher.prefix / "system.reg"));
    const std::string log = readText(owner->log().path());
    EXPECT_NE(log.find("] removed stale temporary prefix .WinePrefix.init.4242."), std::string::npos) << log;
    EXPECT_NE(log.find("] removed interrupted write system.reg.qelvanstudio.a1B2c3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] removed dock session directory qelvanstudio-dock-DEAD of launcher pid="), std::string::npos) << log;
}

TEST(Bootstrap, WithoutAChineseFontTheOriginalFontSettingsStay) {
    StuckHelperEngine engine;
    auto launcher = engine.launcher();
    ASSERT_FALSE(launcher->bootstrap().chineseFamily());
    launcher->bootstrapOnly();
    const std::string log = readText(launcher->log().path());
    EXPECT_NE(log.find("] No compatible local Chinese outline font found; keeping original font settings\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("] bootstrap-only completed\n"), std::string::npos) << log;
}

// A file system on which nothing below one directory can be removed.
class UndeletableBelow : public testing::FaultyFileSystem {
public:
    explicit UndeletableBelow(fs::path directory) : directory_(std::move(directory)) {}
    void removeItem(const path& p) override {
        if (p.string().starts_with(directory_.string())) throw posixError(EBUSY, "无法删除：" + p.string());
        FaultyFileSystem::removeItem(p);
    }
    void removeFile(const path& p) override {
        if (p.string().starts_with(directory_.string())) throw posixError(EBUSY, "无法删除：" + p.string());
        FaultyFileSystem::removeFile(p);
    }

private:
    fs::path directory_;
};

TEST(PrefixInitialization, AStaleTemporaryThatCannotBeRemovedDoesNotStopTheStart) {
    StuckHelperEngine engine;
    const fs::path support = engine.dir / "home/.local/share/Application Support/QelvanStudio/TestVerX64";
    const fs::path abandoned = support / ".WinePrefix.init.4242.0A1B2C3D-0000-4000-8000-000000000001";
    fs::create_directories(abandoned / "drive_c");
    writeText(support / "UISettings.json.qelvanstudio.AbC123", "partial");
    UndeletableBelow files(support);
    auto launcher = engine.launcher(&files);
    launcher->bootstrapOnly();
    EXPECT_TRUE(fs::exists(abandoned));
    const std::string log = readText(launcher->log().path());
    EXPECT_NE(log.find("] stale temporary prefix .WinePrefix.init.4242."), std::string::npos) << log;
    EXPECT_NE(log.find("] interrupted write UISettings.json.qelvanstudio.AbC123 left in place: "), std::string::npos)
        << log;
    EXPECT_NE(log.find("] bootstrap-only completed\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace qelvan
