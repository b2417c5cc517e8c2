// The update window on a private X server with openbox, driven by the real update framework
// against an https server on loopback: every state it shows is saved as a screenshot in
// build/test-screenshots/ (SelfUpdateWindow.*.png) for a look at its Chinese text; Return
// installs, Escape closes.
#include "app/qt_update_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>

#include <random>

#include "app/qt_main_thread.h"
#include "app_support/qt_display.h"
#include "platform/bundle_swap.h"
#include "platform/file_system.h"
#include "platform/https_client.h"
#include "session/release_feed.h"
#include "session/self_update_framework.h"
#include "support/loopback_https_server.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Behaviour = testing::LoopbackHttpsServer::Behaviour;

// Sets up a 1.0 bundle on disk, a signed 1.1 archive in memory and an updater wired to real HTTPS,
// file and swap services. Only terminating and relaunching are replaced, so the test process
// survives its own update. The tests drive it by changing what the server serves, asking for a
// check and running the event loop until the window shows the expected heading.
class SelfUpdateWindow : public ::testing::Test {
protected:
    void SetUp() override {
        testing::makeVersionedBundle(bundle, "1.0");
        fs::create_directories(screenshots);
        // A local directory is enough for the new bundle: it is packed into archive below, and the
        // server hands out those bytes from memory.
        testing::TempDir tree;
        testing::makeVersionedBundle(tree / "QelvanStudio.app", "1.1");
        // Large enough for the progress bar to move; random, so that xz cannot shrink it.
        std::mt19937 random(22);
        // 2 << 20 is 2,097,152 bytes, or 2 MiB. The fixed seed gives the same payload on each run.
        std::string payload(2 << 20, '\0');
        for (auto& byte : payload) byte = static_cast<char>(random());
        testing::writeText(tree / "QelvanStudio.app/Contents/Resources/payload.bin", payload);
        archive = testing::tarXz(testing::treeEntries(tree / "QelvanStudio.app", "QelvanStudio.app"));

        // The feed address and the public half of key go in as the bundle's own settings, so
        // whatever feed() signs with key matches what the updater is configured with.
        InfoDictionary info({{MacUpdater::kFeedURLKey, server.url("/feed.json")},
                             {MacUpdater::kPublicKeyKey, testing::base64(key.publicKey())}});
        updater = MacUpdater::configured(info, [this](MacUpdater& owner, const MacUpdater::Configuration& configuration) {
            SelfUpdateFramework::Services services;
            services.mainThread = &main;
            // SSL_CERT_FILE is the variable OpenSSL reads for its certificate file; pointing it at
            // the loopback server's certificate lets the client verify that server without
            // touching the system's store.
            services.https = makeHttpsClient({{"SSL_CERT_FILE", server.certificateFile().string()}});
            services.files = makeFileSystem();
            services.swap = makeBundleSwap();
            services.makeWindow = [this](std::function<void(UpdateWindow::Action)> act) {
                auto made = std::make_unique<QtUpdateWindow>(testing::sourceDir() / "packaging/AppIcon.png", std::move(act));
                // The caller owns the window; the fixture keeps a plain pointer for looking at it,
                // null until the first window is made.
                window = made.get();
                return made;
            };
            services.terminate = [this] { ++terminations; };
            services.relaunch = [](const fs::path&) {};
            SelfUpdateFramework::Settings settings;
            settings.bundle = bundle;
            settings.version = "1.0";
            settings.feedLimits = {10, 2, 20, 1 << 20};
            settings.archiveLimits = {10, 2, 20, 0};
            auto framework = std::make_unique<SelfUpdateFramework>(owner, configuration, std::move(services), settings);
            // The local unique_ptr hides the member of the same name, hence this->.
            this->framework = framework.get();
            return framework;
        });
        ASSERT_TRUE(updater);
    }

    // Publishes one release. Without a signature it signs the current archive; a given one must
    // already be base64 and goes in unchanged. The archive itself is not served here: for "1.1" a
    // test must also serve /QelvanStudio-1.1.tar.xz before a download can succeed.
    void feed(const std::string& version, const std::string& signature = "") {
        const std::string path = "/QelvanStudio-" + version + ".tar.xz";
        ReleaseItem item{version, server.url(path), archive.size(),
                         signature.empty() ? testing::base64(key.sign(archive)) : signature,
                         "· 新的软件更新窗口，显示下载进度。\n· 修复了客户端退出后偶尔无法结束的问题。\n· 更新前会校验安装包的签名。"};
        server.serve("/feed.json", {200, ReleaseFeed::adding(std::nullopt, item)});
    }
    void screenshot(const std::string& state) {
        // Gives the window time to be laid out, painted and mapped before the screen is captured.
        testing::processEventsFor(300ms);
        testing::saveScreenshot(screenshots / ("SelfUpdateWindow." + state + ".png"));
    }
    bool headingIs(const char* text) {
        // The null check matters because polling starts before the updater has necessarily made a
        // window.
        return window && window->isVisible() && window->heading()->text() == QString::fromUtf8(text);
    }
    // The window has the keyboard, its default button the focus: keys typed now reach it.
    bool focused() {
        // xdotool types into whatever window has the X focus, so a key sent before both conditions
        // hold could be lost or reach another widget.
        return testing::processEventsUntil([&] {
            return window->isActiveWindow() && !window->buttons().empty() &&
                   QApplication::focusWidget() == window->buttons().front();
        });
    }

    testing::TempDir dir;
    // Initialised from dir, so it must stay declared after it.
    fs::path bundle = dir / "Apps" / "QelvanStudio.app";
    fs::path screenshots = testing::binaryDir() / "test-screenshots";
    testing::LoopbackHttpsServer server;
    testing::TestSigningKey key;
    std::string archive;
    QtMainThread main;
    // Declared after main and server, so it is destroyed before them: the updater is gone before
    // main waits for its workers and the server goes away.
    std::unique_ptr<MacUpdater> updater;
    SelfUpdateFramework* framework = nullptr;
    QtUpdateWindow* window = nullptr;
    int terminations = 0;
};

// One scenario on one window: each stage starts from what the previous one left on the server and
// on the screen, so the order of the blocks matters.
TEST_F(SelfUpdateWindow, EveryStateOnTheScreen) {
    // A server that does not answer: the check shows its busy bar, then the error.
    server.serve("/feed.json", {200, "{\"items\":[", Behaviour::silent, 2});
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("正在检查更新…"); }));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("软件更新"));
    // refresh() shows a busy bar as the range 0 to 0, which Qt draws as an indicator without a
    // percentage.
    EXPECT_EQ(window->progress()->maximum(), 0);
    screenshot("checking");
    // The error appears only once the client gives up on the silent server, so this wait is given
    // 20 s.
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("检查更新失败"); }, 20s));
    EXPECT_EQ(window->details()->text(), QStringLiteral("无法检查更新：服务器长时间没有响应。"));
    screenshot("check-failed");

    feed("1.0");
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("已是最新版本"); }));
    EXPECT_FALSE(window->notes()->isVisible());
    screenshot("up-to-date");

    // A newer release: its notes, "安装更新" the default button, "以后再说" beside it.
    feed("1.1");
    // Sends half of the archive and then goes quiet, which holds the download in progress long
    // enough to look at it.
    server.serve("/QelvanStudio-1.1.tar.xz", {200, archive, Behaviour::silent, archive.size() / 2});
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("QelvanStudio 1.1 现已推出"); }));
    // buttons() keeps the order of the content, so index 0 is the default button even though it
    // stands last in the row.
    ASSERT_EQ(window->buttons().size(), 2u);
    EXPECT_EQ(window->buttons()[0]->text(), QStringLiteral("安装更新"));
    EXPECT_TRUE(window->buttons()[0]->isDefault());
    EXPECT_EQ(window->buttons()[1]->text(), QStringLiteral("以后再说"));
    EXPECT_TRUE(window->notes()->toPlainText().startsWith(QStringLiteral("· 新的软件更新窗口")));
    screenshot("available");

    // Escape closes it; the next check shows it again.
    ASSERT_TRUE(focused());
    ASSERT_EQ(testing::xdotool({"key", "Escape"}), 0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !window->isVisible(); }));
    // Closing the window must also end the session, so that the next check begins afresh.
    EXPECT_FALSE(framework->sessionInProgress());
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("QelvanStudio 1.1 现已推出"); }));

    // Return installs: the download starts, and stalls half-way.
    ASSERT_TRUE(focused());
    ASSERT_EQ(testing::xdotool({"key", "Return"}), 0);
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("正在下载 QelvanStudio 1.1…"); }));
    // The bar counts per mille: half the archive gives received * 1000 / total of about 500, and
    // 400 leaves room for bytes not yet reported.
    EXPECT_TRUE(testing::processEventsUntil([&] { return window->progress()->value() >= 400; }))
        << window->progress()->value();
    screenshot("downloading");
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("下载更新失败"); }, 20s));
    EXPECT_EQ(window->details()->text(), QStringLiteral("无法下载更新：服务器长时间没有响应。"));
    screenshot("download-failed");

    // A signature that is not the archive's.
    feed("1.1", testing::base64(key.sign("something else")));
    // The whole archive is served now, so the download completes and the signature is what fails.
    // That signature comes from the right key but covers other bytes.
    server.serve("/QelvanStudio-1.1.tar.xz", {200, archive});
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("QelvanStudio 1.1 现已推出"); }));
    window->buttons()[0]->click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("下载更新失败"); }));
    EXPECT_EQ(window->details()->text(), QStringLiteral("下载的更新签名无效，可能已被篡改，已将其删除。"));
    screenshot("bad-signature");

    // Signed: ready, then installing once the application lets it.
    feed("1.1");
    // The complete archive is still being served from the previous stage; only the feed's
    // signature has changed.
    updater->checkForUpdates();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("QelvanStudio 1.1 现已推出"); }));
    window->buttons()[0]->click();
    ASSERT_TRUE(testing::processEventsUntil([&] { return headingIs("更新已准备好"); }));
    screenshot("ready");
    ASSERT_EQ(updater->sessionEnded([] { return true; }), MacUpdater::SessionEnd::installing);
    // Drawn at once, before the install's result comes back through the event loop.
    EXPECT_TRUE(headingIs("正在安装更新…"));
    // Renders the widget directly. screenshot() would first run the event loop for 300 ms, in
    // which the install's result could arrive and replace this state.
    window->grab().save(QString::fromStdString((screenshots / "SelfUpdateWindow.installing.png").string()), "PNG");
    ASSERT_TRUE(testing::processEventsUntil([&] { return terminations > 0; }));
    // Read only after terminate was called, at the original bundle path, which shows that the new
    // version took the old one's place.
    EXPECT_EQ(testing::readText(bundle / "Contents/Resources/version.txt"), "1.1\n");
}

}  // namespace
}  // namespace qelvan
