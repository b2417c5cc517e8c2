// The self-update framework against a real https server on loopback, with the real transfer,
// signature check, unpacking and bundle exchange, on a main thread the test drives by hand.
#include "session/self_update_framework.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/bundle_swap.h"
#include "platform/file_system.h"
#include "platform/https_client.h"
#include "session/bundle_version.h"
#include "session/update_error.h"
#include "support/hand_driven_main_thread.h"
#include "support/loopback_https_server.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::ArchiveEntry;
using testing::LoopbackHttpsServer;
using Action = UpdateWindow::Action;
using Content = UpdateWindow::Content;

// The window as the framework drives it: what it was asked to show, in order.
class RecordingWindow final : public UpdateWindow {
public:
    // Keeps references to the fixture's vector and flag rather than copies, so the record survives
    // the window and runs on across several frameworks. Tests that make a second framework clear
    // it themselves.
    RecordingWindow(std::vector<Content>& presented, bool& shown) : presented_(presented), shown_(shown) {}
    void present(const Content& content) override {
        presented_.push_back(content);
        shown_ = true;
    }
    // Overwrites instead of appending: progress updates during a download leave the count in
    // presented_ alone, and tests can rely on exact numbers of presented contents.
    void refresh(const Content& content) override { latest = content; }
    bool isShown() const override { return shown_; }
    void dismiss() override { shown_ = false; }
    Content latest;

private:
    std::vector<Content>& presented_;
    bool& shown_;
};

// The host's bundle swap, refusing to write where the test says.
class RefusingSwap final : public BundleSwap {
public:
    // The comparison is by exact path, so the refusal takes effect only when the framework asks
    // about the directory spelled as the test spelled it. Any other directory gets the host's real
    // answer.
    bool isWritable(const fs::path& directory) override {
        return directory != refused && host->isWritable(directory);
    }
    void exchange(const fs::path& first, const fs::path& second) override { host->exchange(first, second); }
    fs::path refused;
    std::unique_ptr<BundleSwap> host = makeBundleSwap();
};

// A bundle at 1.0 under a path with spaces, a feed on loopback signed with the test's key, and a
// framework under a MacUpdater as the application makes them.
class SelfUpdate : public ::testing::Test {
public:
    // The listing is taken before a framework exists; expectNothingChanged() compares against it
    // after each failed attempt.
    void SetUp() override {
        testing::makeVersionedBundle(bundle, "1.0");
        before = testing::treeListing(bundle);
    }

    // The release at `version`: a bundle tree packed as make-release packs it.
    std::string releaseArchive(const std::string& version, const std::string& infoVersion = "") {
        testing::TempDir tree;
        // A separate infoVersion makes a bundle that disagrees with its release: ("1.1", "1.0.5")
        // packs a bundle at 1.0.5 which publish() then announces as 1.1.
        testing::makeVersionedBundle(tree / "QelvanStudio.app", infoVersion.empty() ? version : infoVersion);
        return testing::tarXz(testing::treeEntries(tree / "QelvanStudio.app", "QelvanStudio.app"));
    }
    // Serves `archive` as release `version` and the feed naming it with `item`'s changes.
    ReleaseItem publish(const std::string& version, const std::string& archive,
                        const std::function<void(ReleaseItem&)>& change = {}) {
        const std::string path = "/QelvanStudio-" + version + ".tar.xz";
        server.serve(path, {200, archive});
        // Length and signature are computed from the bytes passed in. An archive that a test
        // spoiled beforehand is therefore still correctly signed and measured, and gets past the
        // download checks to fail while unpacking or installing.
        ReleaseItem item{version, server.url(path), archive.size(), testing::base64(key.sign(archive)),
                         "修复了若干问题。\n新的更新窗口。"};
        // Runs after signing and serving, so it alters only the feed's entry and never the archive
        // on the server.
        if (change) change(item);
        server.serve("/feed.json", {200, ReleaseFeed::adding(std::nullopt, item)});
        return item;
    }

    void configure() {
        // The client trusts the loopback server only through this certificate file; a client made
        // from an empty environment refuses the same server with a certificate failure.
        Environment environment{{"SSL_CERT_FILE", server.certificateFile().string()}};
        InfoDictionary info({{MacUpdater::kFeedURLKey, server.url("/feed.json")},
                             {MacUpdater::kPublicKeyKey, testing::base64(key.publicKey())}});
        // The function captures locals of configure() by reference, so it has to run before
        // configure() returns. It also sets framework, which the tests use straight afterwards.
        updater = MacUpdater::configured(info, [&](MacUpdater& owner, const MacUpdater::Configuration& configuration) {
            SelfUpdateFramework::Services services;
            services.mainThread = &main;
            services.https = makeHttpsClient(environment);
            services.files = makeFileSystem();
            // Shared with the fixture, so a test can name a refused directory before or after the
            // framework is made.
            services.swap = swap;
            // The handler given here is the only way to press a button: press() calls it through
            // act, which stays unset until the framework first needs its window.
            services.makeWindow = [this](std::function<void(Action)> handler) {
                act = std::move(handler);
                auto window = std::make_unique<RecordingWindow>(presented, windowShown);
                recording = window.get();
                return window;
            };
            services.note = [this](const std::string& line) { log.push_back(line); };
            // Only counts. Nothing really ends, so the framework stays in its installed phase and
            // its repeated requests to terminate can be observed.
            services.terminate = [this] { ++terminations; };
            services.relaunch = [this](const fs::path& executable) { relaunched.push_back(executable); };
            SelfUpdateFramework::Settings settings;
            settings.bundle = bundle;
            settings.version = "1.0";
            // Short enough for a test, long enough for a loaded machine's handshake.
            settings.feedLimits = {10, 1, 20, 1 << 20};
            // The byte limit of 0 is a placeholder, since the framework takes the limit from the
            // length in the feed.
            settings.archiveLimits = {10, stallSeconds, 20, 0};
            auto made = std::make_unique<SelfUpdateFramework>(owner, configuration, std::move(services), settings);
            // A borrowed pointer: the updater owns the framework. After updater.reset() it must
            // not be used until configure() has set it again.
            framework = made.get();
            return made;
        });
        // A fatal assertion returns only from configure(), not from the test that called it.
        ASSERT_TRUE(updater);
        // onNotice is looked up when the notice arrives, not copied here, so tests may set it
        // after configure().
        updater->onWaitingForClient = [this] {
            ++notices;
            if (onNotice) onNotice();
        };
    }

    // The user's check, its result handed back.
    void userCheck() {
        updater->checkForUpdates();
        // Results from the background wait in the main thread's queue. Without this call the
        // window would still show the check as running.
        main.runPosted();
    }
    void press(Action action) {
        ASSERT_TRUE(act);
        act(action);
        main.runPosted();
    }
    // Needs at least one presented content; back() on an empty vector is undefined.
    const Content& shown() const { return presented.back(); }
    bool logged(const std::string& prefix) const {
        // rfind with position 0 can match only at the start of the line, which makes this a prefix
        // test.
        for (const auto& line : log)
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::string logText() const {
        std::string text;
        for (const auto& line : log) text += line + "\n";
        return text;
    }
    // The bundle as it was, nothing staged, nothing pending.
    void expectNothingChanged() {
        EXPECT_EQ(testing::treeListing(bundle), before);
        // Nothing beside it either: no staging directory, nothing unpacked out of place.
        std::vector<std::string> beside;
        // The whole listing is compared with a single name, so one extra entry of any kind, hidden
        // ones included, fails the test. Directory order does not matter with one expected entry.
        for (const auto& entry : fs::directory_iterator(apps)) beside.push_back(entry.path().filename().string());
        EXPECT_EQ(beside, std::vector<std::string>{"QelvanStudio.app"});
        EXPECT_FALSE(updater->isInstalling);
        // A handler left over from a failed attempt could still be run by a later sessionEnded().
        EXPECT_FALSE(updater->installHandler);
        EXPECT_FALSE(framework->sessionInProgress());
        EXPECT_EQ(terminations, 0);
        EXPECT_TRUE(relaunched.empty());
    }

    // Declared first because apps and bundle are initialised from it, in declaration order.
    testing::TempDir dir;
    fs::path apps = dir / "Apps with spaces";
    fs::path bundle = apps / "QelvanStudio.app";
    std::string before;
    LoopbackHttpsServer server;
    testing::TestSigningKey key;
    // The framework holds a plain pointer to this. Being declared before updater, it is destroyed
    // after it.
    testing::HandDrivenMainThread main;
    std::shared_ptr<RefusingSwap> swap = std::make_shared<RefusingSwap>();
    std::unique_ptr<MacUpdater> updater;
    SelfUpdateFramework* framework = nullptr;
    std::function<void(Action)> act;
    std::vector<Content> presented;
    bool windowShown = false;
    RecordingWindow* recording = nullptr;
    std::vector<std::string> log;
    int terminations = 0;
    int notices = 0;
    std::function<void()> onNotice;
    std::vector<fs::path> relaunched;
    double stallSeconds = 1;
};

TEST_F(SelfUpdate, UpToDateIsSaidOnlyWhenTheUserAsked) {
    publish("1.0", releaseArchive("1.0"));
    configure();
    // The scheduled check right after the launch finds nothing to say.
    updater->controller->start();
    main.runPosted();
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(logged("self-update: version 1.0 is up to date (feed's newest 1.0)")) << logText();

    userCheck();
    // The scheduled check presented nothing, so both contents belong to the user's check: first
    // the busy notice, then the result.
    ASSERT_EQ(presented.size(), 2u);
    EXPECT_EQ(presented[0].heading, "正在检查更新…");
    EXPECT_EQ(presented[0].progress, UpdateWindow::Progress::busy);
    EXPECT_EQ(shown().heading, "已是最新版本");
    EXPECT_EQ(shown().details, "QelvanStudio 1.0 是目前的最新版本。");
    EXPECT_EQ(shown().buttons, (std::vector<UpdateWindow::Button>{{"好", Action::close}}));
    expectNothingChanged();
    // One request from start() and one from the user's check.
    EXPECT_EQ(server.requests("/feed.json"), 2);

    // Every 24 hours while the launcher runs.
    main.advance(24 * 3600);
    // configure() leaves checkInterval at its default of 24 * 60 * 60 = 86400 seconds, exactly the
    // time advanced, so one scheduled check falls due.
    EXPECT_EQ(server.requests("/feed.json"), 3);
}

// Follows one update through its phases: offer, download and verification, a wait for the client,
// exchange, relaunch, and the next launcher's clean-up. Each stage also checks that the following
// one has not begun early.
TEST_F(SelfUpdate, ANewerReleaseIsVerifiedHeldWhileTheClientRunsThenInstalledAndRelaunched) {
    const std::string archive = releaseArchive("1.10");
    publish("1.10", archive);
    configure();
    updater->controller->start();
    main.runPosted();
    // "1.10" is newer than "1.0": the scheduled check opens the window with the offer.
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_EQ(shown().heading, "QelvanStudio 1.10 现已推出");
    EXPECT_EQ(shown().notes, "修复了若干问题。\n新的更新窗口。");
    ASSERT_EQ(shown().buttons.size(), 2u);
    EXPECT_EQ(shown().buttons[0], (UpdateWindow::Button{"安装更新", Action::install}));
    // An offer that waits for an answer does not count as a session; one begins when the user
    // chooses to install.
    EXPECT_FALSE(framework->sessionInProgress());

    press(Action::install);
    // Downloaded, checked and handed over; the client still runs, so nothing is installed.
    EXPECT_EQ(framework->phase(), SelfUpdateFramework::Phase::readyToInstall);
    EXPECT_TRUE(updater->isInstalling);
    EXPECT_TRUE(updater->installHandler);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(shown().heading, "更新已准备好");
    // Byte progress arrives through refresh(), so it is found in latest and not among the
    // presented contents.
    EXPECT_EQ(recording->latest.progress, UpdateWindow::Progress::bytes);
    EXPECT_EQ(testing::treeListing(bundle), before);
    // The archive stays packed under its served name until the held install runs, because
    // unpacking belongs to the install step.
    EXPECT_TRUE(fs::exists(framework->stagingDirectory() / "QelvanStudio-1.10.tar.xz"));
    EXPECT_TRUE(logged("self-update archive of version 1.10 verified (" + std::to_string(archive.size()) +
                       " bytes, Ed25519 signature valid)")) << logText();

    // The client session ends but the prefix cannot be stopped yet: still nothing installed.
    EXPECT_EQ(updater->sessionEnded([] { return false; }), MacUpdater::SessionEnd::wait);
    EXPECT_EQ(testing::readText(bundle / "Contents/Resources/version.txt"), "1.0\n");
    // Gives an install started by mistake the chance to finish, so that the zero below means none
    // was started.
    main.runPosted();
    EXPECT_EQ(terminations, 0);

    // Stopped: the held install runs, the bundles are exchanged, the relaunch is arranged and
    // the application asked to end.
    bool allowed = false;
    EXPECT_EQ(updater->sessionEnded([] { return true; }, [&] { allowed = true; }), MacUpdater::SessionEnd::installing);
    // Checked before the posted work runs: the callback is called within sessionEnded(), not once
    // the install has completed.
    EXPECT_TRUE(allowed);
    main.runPosted();
    EXPECT_EQ(framework->phase(), SelfUpdateFramework::Phase::installed);
    // Still in progress although the bundles are exchanged, since the session lasts until the
    // process ends.
    EXPECT_TRUE(framework->sessionInProgress());
    EXPECT_EQ(testing::readText(bundle / "Contents/Resources/version.txt"), "1.10\n");
    testing::TempDir expected;
    testing::makeVersionedBundle(expected / "QelvanStudio.app", "1.10");
    // Compares with a bundle built independently at 1.10, so files lost, added or left over from
    // 1.0 would show.
    EXPECT_EQ(testing::treeListing(bundle), testing::treeListing(expected / "QelvanStudio.app"));
    // read_symlink returns the stored target without following it, so the link must survive
    // packing and unpacking as it is, whether or not the target exists on this machine.
    EXPECT_EQ(fs::read_symlink(bundle / "Contents/Resources/WineEngine/share"), "/usr/share/wine");
    // The exchange keeps the bundle's path and changes what lies there, so the old location now
    // starts the new launcher.
    EXPECT_EQ(relaunched, std::vector<fs::path>{bundle / "Contents/MacOS/QelvanStudioLauncher"});
    EXPECT_EQ(terminations, 1);
    // The old bundle waits beside the new one until the new launcher has started.
    EXPECT_EQ(testing::readText(framework->stagingDirectory() / "unpacked/QelvanStudio.app/Contents/Resources/version.txt"),
              "1.0\n");
    // Termination is asked again until the application ends.
    main.advance(1.0);
    // The recorded terminate() ended nothing, so one retry falls within the simulated second: 1 +
    // 1 = 2.
    EXPECT_EQ(terminations, 2);

    // The new launcher's first check removes what the install left beside the bundle.
    const fs::path staging = framework->stagingDirectory();
    // Stands for the old process ending. The staging path is copied before this because framework
    // dangles afterwards.
    updater.reset();
    publish("1.10", archive);
    presented.clear();
    // The settings still give the version as "1.0" although 1.10 is on disk. The checks below
    // therefore look only at the clean-up, not at what is offered.
    configure();
    updater->controller->start();
    main.runPosted();
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(logged("self-update removed " + staging.string() + " left by an earlier update")) << logText();
}

// Here sessionEnded() is called from inside the notice, while the framework's own call to the
// updater is still on the stack. The handler must already be stored, and the framework's state
// ready for the install, before the notice goes out.
TEST_F(SelfUpdate, TheInstallHandlerMayRunBeforePostponeRelaunchHasReturned) {
    publish("1.1", releaseArchive("1.1"));
    configure();
    // No client: the application's refresh, running inside the notice, ends the session at once.
    onNotice = [this] { EXPECT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::installing); };
    userCheck();
    press(Action::install);
    EXPECT_EQ(framework->phase(), SelfUpdateFramework::Phase::installed);
    EXPECT_EQ(testing::readText(bundle / "Contents/Resources/version.txt"), "1.1\n");
    EXPECT_EQ(terminations, 1);
    // The handler is used up by its run, so another sessionEnded() cannot start the same install
    // twice.
    EXPECT_FALSE(updater->installHandler);
}

// arrange may spoil the archive before it is signed, replace the server's response, or change the
// feed's entry after signing. Whatever it leaves alone stays valid, so the expected error has one
// cause.
struct Refusal {
    const char* name;
    std::function<void(SelfUpdate&, std::string& archive, LoopbackHttpsServer::Response& response,
                       std::function<void(ReleaseItem&)>& change)>
        arrange;
    UpdateError::Code code;
    const char* heading;
    const char* details;  // the start of the window's text
};

TEST_F(SelfUpdate, EveryRefusedDownloadOrInstallLeavesTheBundleAndNothingStaged) {
    using Behaviour = LoopbackHttpsServer::Behaviour;
    // Rows headed 下载更新失败 fail before the hand-over, those headed 安装更新失败 once the install unpacks
    // and examines the bundle. Only the unwritable folder stops before a request: 13 rows give 12
    // fetches, which also shows that no failure is retried.
    const std::vector<Refusal> refusals = {
        {"bad signature",
         [](SelfUpdate& t, std::string&, auto&, auto& change) {
             // A well-formed signature by the right key, but over other bytes, so only the
             // verification itself can refuse it.
             change = [&t](ReleaseItem& item) { item.ed25519 = testing::base64(t.key.sign("another archive")); };
         },
         UpdateError::Code::badSignature, "下载更新失败", "下载的更新签名无效"},
        {"feed announces more bytes than the archive has",
         [](SelfUpdate&, std::string&, auto&, auto& change) { change = [](ReleaseItem& item) { item.length += 10; }; },
         UpdateError::Code::wrongLength, "下载更新失败", "下载的更新大小不对（应为"},
        {"archive longer than the feed says",
         [](SelfUpdate&, std::string&, auto&, auto& change) { change = [](ReleaseItem& item) { item.length -= 10; }; },
         UpdateError::Code::wrongLength, "下载更新失败", "下载的更新大小不对（超过了"},
        {"truncated download",
         [](SelfUpdate&, std::string& archive, auto& response, auto&) {
             // Sends half the archive, as the next two rows do. This ending must be reported as a
             // wrong length, while a broken or silent connection is a failed download.
             response = {200, archive, Behaviour::unending, archive.size() / 2};
         },
         UpdateError::Code::wrongLength, "下载更新失败", "下载的更新大小不对"},
        {"server gone mid-download",
         [](SelfUpdate&, std::string& archive, auto& response, auto&) {
             response = {200, archive, Behaviour::cutShort, archive.size() / 2};
         },
         UpdateError::Code::downloadFailed, "下载更新失败", "无法下载更新：与服务器的连接在传输完成前中断了。"},
        {"server stops answering mid-download",
         [](SelfUpdate&, std::string& archive, auto& response, auto&) {
             response = {200, archive, Behaviour::silent, archive.size() / 2};
         },
         UpdateError::Code::downloadFailed, "下载更新失败", "无法下载更新：服务器长时间没有响应。"},
        {"archive missing",
         [](SelfUpdate&, std::string&, auto& response, auto&) { response = {404, "gone"}; },
         UpdateError::Code::downloadFailed, "下载更新失败", "无法下载更新：服务器拒绝了请求（HTTP 404）。"},
        {"signed archive of another version",
         [](SelfUpdate& t, std::string& archive, auto&, auto&) { archive = t.releaseArchive("1.1", "1.0.5"); },
         UpdateError::Code::wrongBundle, "安装更新失败", "更新包中的应用程序不可用（版本为 1.0.5，应为 1.1）"},
        {"signed archive reaching out of its directory",
         [](SelfUpdate&, std::string& archive, auto&, auto&) {
             // The name begins with the expected top-level directory, so comparing prefixes alone
             // would let it through; the ".." in the middle leads out again.
             archive = testing::tarXz({{"QelvanStudio.app", ArchiveEntry::Kind::directory, "", 0755},
                                       {"QelvanStudio.app/../escaped", ArchiveEntry::Kind::file, "x"}});
         },
         UpdateError::Code::unpackFailed, "安装更新失败", "无法解压更新：更新包 QelvanStudio-1.1.tar.xz 含有不属于"},
        {"signed archive writing through a link",
         [](SelfUpdate&, std::string& archive, auto&, auto&) {
             // No name here contains "..". The escape lies in the link's target: following out
             // would put the last entry beside QelvanStudio.app instead of in it.
             archive = testing::tarXz({{"QelvanStudio.app", ArchiveEntry::Kind::directory, "", 0755},
                                       {"QelvanStudio.app/out", ArchiveEntry::Kind::symbolicLink, ".."},
                                       {"QelvanStudio.app/out/escaped", ArchiveEntry::Kind::file, "x"}});
         },
         UpdateError::Code::unpackFailed, "安装更新失败", "无法解压更新：无法解压 QelvanStudio.app/out/escaped。"},
        {"signed archive with a named pipe",
         [](SelfUpdate&, std::string& archive, auto&, auto&) {
             archive = testing::tarXz({{"QelvanStudio.app", ArchiveEntry::Kind::directory, "", 0755},
                                       {"QelvanStudio.app/pipe", ArchiveEntry::Kind::fifo, ""}});
         },
         UpdateError::Code::unpackFailed, "安装更新失败", "无法解压更新：更新包 QelvanStudio-1.1.tar.xz 含有不支持的文件类型"},
        {"signed archive without a launcher",
         [](SelfUpdate& t, std::string& archive, auto&, auto&) {
             testing::TempDir tree;
             testing::makeVersionedBundle(tree / "QelvanStudio.app", "1.1");
             // Removed from an otherwise complete bundle at the right version, which leaves the
             // missing executable as the only ground for refusal.
             fs::remove(tree / "QelvanStudio.app/Contents/MacOS/QelvanStudioLauncher");
             archive = testing::tarXz(testing::treeEntries(tree / "QelvanStudio.app", "QelvanStudio.app"));
             (void)t;
         },
         UpdateError::Code::wrongBundle, "安装更新失败", "更新包中的应用程序不可用（缺少可执行文件 QelvanStudioLauncher）"},
        {"bundle's folder not writable",
         [](SelfUpdate& t, std::string&, auto&, auto&) { t.swap->refused = t.apps; },
         UpdateError::Code::bundleNotWritable, "下载更新失败", "无法安装更新：你没有写入“"},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // The contents, the log and the refused directory belong to the fixture and would
        // otherwise carry over from the row before.
        presented.clear();
        log.clear();
        swap->refused.clear();
        std::string archive = releaseArchive("1.1");
        LoopbackHttpsServer::Response response;
        std::function<void(ReleaseItem&)> change;
        // Must come before publish(), which signs and measures the archive as it then is.
        refusal.arrange(*this, archive, response, change);
        const ReleaseItem item = publish("1.1", archive, change);
        // An empty body means that the row set no response. The replacement takes the path
        // publish() has just served, so it has to follow it; this is why even the 404 row carries
        // a body.
        if (!response.body.empty()) server.serve("/QelvanStudio-1.1.tar.xz", response);
        configure();
        // The application's refresh ends the session as soon as the update is ready.
        onNotice = [this] { updater->sessionEnded([] { return true; }); };
        userCheck();
        ASSERT_EQ(shown().heading, "QelvanStudio 1.1 现已推出");
        press(Action::install);

        EXPECT_EQ(shown().heading, refusal.heading);
        // Only the beginning is compared, because some messages go on with sizes or paths.
        EXPECT_EQ(shown().details.rfind(refusal.details, 0), 0u) << shown().details;
        EXPECT_EQ(shown().buttons, (std::vector<UpdateWindow::Button>{{"好", Action::close}}));
        EXPECT_EQ(framework->phase(), SelfUpdateFramework::Phase::idle);
        expectNothingChanged();
        EXPECT_FALSE(fs::exists(apps / "escaped"));
        // expectNothingChanged() lists only the bundle's folder, so the level above it is checked
        // here.
        EXPECT_FALSE(fs::exists(dir / "escaped"));
        bool reported = false;
        // The space after the number is part of the search, so that Code=1 would not be found in
        // Code=12.
        for (const auto& line : log)
            reported = reported || line.find("Domain=QelvanStudio.Update Code=" + std::to_string(static_cast<int>(refusal.code)) + " ") !=
                                       std::string::npos;
        EXPECT_TRUE(reported) << logText();
        updater.reset();
    }
    // Nothing is fetched for a bundle that cannot be replaced: every other row fetched once.
    EXPECT_EQ(server.requests("/QelvanStudio-1.1.tar.xz"), static_cast<int>(refusals.size()) - 1);
}

TEST_F(SelfUpdate, AFeedThatCannotBeUsedIsReportedToTheUserAndChangesNothing) {
    using Behaviour = LoopbackHttpsServer::Behaviour;
    struct Case {
        const char* name;
        LoopbackHttpsServer::Response feed;
        std::string details;
    };
    // The raw string ends with the opening quote of the signature's value. The signature has the
    // 64 bytes of a real Ed25519 one, which leaves the http address as the entry's only fault.
    const std::string insecure = R"({"items":[{"version":"1.1","url":"http://u.example/a.tar.xz","length":10,"ed25519":")" +
                                 testing::base64(std::string(64, 'x')) + "\"}]}";
    const std::vector<Case> cases = {
        {"not JSON", {200, "<rss>not a feed</rss>"}, "无法读取更新信息：服务器返回的内容不是有效的更新信息。"},
        {"no items", {200, R"({"items": []})"}, "更新信息中没有任何版本。"},
        {"items not a list", {200, R"({"items": {}})"}, "无法读取更新信息：服务器返回的内容不是有效的更新信息。"},
        {"archive over http", {200, insecure}, "更新信息中的版本条目不完整或格式不正确（url）。"},
        {"feed missing", {404, "none"}, "无法检查更新：服务器拒绝了请求（HTTP 404）。"},
        {"server stops answering", {200, "{\"items\": [", Behaviour::silent, 3}, "无法检查更新：服务器长时间没有响应。"},
    };
    // One framework serves every case, so each failed check must also leave it able to check
    // again.
    configure();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.serve("/feed.json", c.feed);
        userCheck();
        EXPECT_EQ(shown().heading, "检查更新失败");
        EXPECT_EQ(shown().details, c.details);
        expectNothingChanged();
    }
    // A scheduled check says nothing about such a fault; the log has it.
    server.serve("/feed.json", {404, "none"});
    // Drops the errors shown to the user above, so that an empty record speaks for the scheduled
    // check alone.
    presented.clear();
    updater->controller->start();
    main.runPosted();
    EXPECT_TRUE(presented.empty());
    EXPECT_TRUE(logged("self-update check failed: Error Domain=QelvanStudio.Update Code=4 ")) << logText();
}

TEST_F(SelfUpdate, AServerTheSystemDoesNotTrustIsRefused) {
    publish("1.1", releaseArchive("1.1"));
    // The system's store, without the test's certificate.
    auto client = makeHttpsClient({});
    // Stays false throughout, so neither refusal below can be a cancellation.
    std::atomic<bool> cancel = false;
    try {
        client->fetch(server.url("/feed.json"), {10, 5, 10, 1 << 20}, cancel);
        // Without this, a fetch that succeeded would pass the test unnoticed. It is not fatal, so
        // the second half still runs.
        ADD_FAILURE() << "fetched from an untrusted server";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::https, static_cast<int>(https::Failure::certificate))) << error.debugDescription();
    }
    // Nothing but https, not even through a redirect's scheme.
    try {
        // No server is needed at this address: the expected failure is the refused URL, not a
        // failed connection.
        client->fetch("http://127.0.0.1:1/feed.json", {10, 5, 10, 1 << 20}, cancel);
        ADD_FAILURE() << "fetched over http";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::https, static_cast<int>(https::Failure::refusedURL))) << error.debugDescription();
    }
}

TEST_F(SelfUpdate, ADownloadTheUserCancelsEndsAtOnceWithNothingStaged) {
    const std::string archive = releaseArchive("1.1");
    publish("1.1", archive);
    // Replaces the response publish() set up, so it must come after it. The server goes silent
    // after 1000 bytes, leaving the transfer unfinished.
    server.serve("/QelvanStudio-1.1.tar.xz", {200, archive, LoopbackHttpsServer::Behaviour::silent, 1000});
    // Only the cancellation may end this transfer.
    stallSeconds = 25;
    // stallSeconds is read while the settings are made, so it has to be changed before this call.
    configure();
    userCheck();
    // Set only after userCheck(), whose own background work had to run. From here press() returns
    // with the transfer still waiting instead of blocking on it.
    main.holdBackground = true;
    press(Action::install);
    EXPECT_TRUE(framework->sessionInProgress());
    EXPECT_EQ(shown().buttons, (std::vector<UpdateWindow::Button>{{"取消", Action::cancel}}));
    // Runs the blocking transfer on a second thread while the test's thread goes on acting as the
    // main thread, as in the application.
    std::thread transfer([this] { main.runBackground(); });
    // The transfer is under way when the user cancels (the server holds it, silent).
    while (server.requests("/QelvanStudio-1.1.tar.xz") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Calls the handler directly because press() would also run the posted work, perhaps before
    // the transfer has posted its result.
    act(Action::cancel);
    // Returns once the transfer has noticed the cancellation. Joining before runPosted() ensures
    // that its result is already in the queue.
    transfer.join();
    main.runPosted();
    // A cancelled download closes the window rather than showing an error, since the user asked
    // for it.
    EXPECT_FALSE(windowShown);
    EXPECT_TRUE(logged("self-update download cancelled; staging directory removed")) << logText();
    expectNothingChanged();
}

}  // namespace
}  // namespace qelvan
