// Self-update through the whole application, on a private X server with openbox and the real
// engine: a bundle at 1.0 whose feed (on a loopback https server) lists a release at 1.1 made by
// scripts/make-release. The update window appears after the launch; Return installs; the
// install waits for the demo client's session to end and the prefix to stop; then the bundle on
// disk is 1.1 and a 1.1 launcher runs. A feed whose signature is wrong leaves the bundle as it
// was. Screenshots go to build/test-screenshots/SelfUpdateEndToEnd.*.png.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/desktop_session.h"
#include "platform/info_dictionary.h"
#include "session/release_feed.h"
#include "support/loopback_https_server.h"
#include "support/test_bundle.h"
#include "support/test_support.h"
#include "support/update_fixtures.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

// Runs `script` with /bin/sh; its status, and its output in `output`.
int shell(const std::string& script, std::string* output = nullptr, const Environment& extra = {}) {
    TempDir scratch;
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "{ " + script + "\n} > '" + (scratch / "out").string() + "' 2>&1"};
    options.environment = isolatedEnvironment(testHome());
    for (const auto& [name, value] : extra) options.environment[name] = value;
    TestChild child(options);
    const int status = child.waitUntilExit(kChildLimit);
    if (output) *output = readText(scratch / "out");
    return status;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The launch logs in `home`, oldest first.
std::vector<std::string> launchLogs(const fs::path& home) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (auto it = fs::directory_iterator(home / ".local/share/Logs/QelvanStudio", ec);
         !ec && it != fs::directory_iterator(); ++it)
        files.push_back(it->path());
    std::sort(files.begin(), files.end());
    std::vector<std::string> logs;
    for (const auto& file : files) logs.push_back(readText(file));
    return logs;
}

// The processes whose executable is `program`.
std::vector<pid_t> processesRunning(const fs::path& program) {
    std::vector<pid_t> pids;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code ec;
        const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program) pids.push_back(std::stoi(name));
    }
    return pids;
}

std::string bundleVersion(const fs::path& app) {
    return InfoDictionary::parse(readText(app / "Contents/Info.plist")).string("CFBundleShortVersionString").value_or("");
}

class SelfUpdateEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path bridge = binaryDir() / "QelvanStudioDockBridge.so";
        if (!fs::exists(bridge)) GTEST_SKIP() << "this build has no dock bridge; the launcher cannot start the client";
        fs::create_directories(home);
        fs::create_directories(runtime);
        fs::permissions(runtime, fs::perms::owner_all);
        fs::create_directories(release);

        // The key as the README makes it, its public half as the README puts it into a bundle.
        ASSERT_EQ(shell("openssl genpkey -algorithm ed25519 -out " + quoted(key)), 0);
        std::string publicHalf;
        ASSERT_EQ(shell("openssl pkey -in " + quoted(key) + " -pubout -outform DER | tail -c 32 | openssl base64 -A",
                        &publicHalf),
                  0);

        // The bundle at 1.0, as make-bundle assembles it with the demo client's updater.
        TestBundle made = makeTestBundle(dir / "Apps");
        app = made.app;
        fs::copy_file(windowsProgram("demo-autoupdate"), made.resources() / "Seed/B/autoupdate.exe",
                      fs::copy_options::overwrite_existing);
        fs::copy_file(bridge, app / "Contents/Frameworks/QelvanStudioDockBridge.so");
        fs::copy_file(sourceDir() / "packaging/AppIcon.png", made.resources() / "AppIcon.png");
        ASSERT_EQ(shell(quoted(binaryDir() / "info-plist-set") + " " + quoted(app / "Contents/Info.plist") +
                        " --string CFBundleShortVersionString=1.0 --string CFBundleVersion=1.0" +
                        " --string QelvanStudioUpdateFeedURL=" + server.url("/feed.json") +
                        " --string QelvanStudioUpdatePublicKey=" + publicHalf),
                  0);
        ASSERT_EQ(bundleVersion(app), "1.0");

        // The release at 1.1 made from a copy of it, as make-release makes every release.
        std::string output;
        ASSERT_EQ(shell(quoted(sourceDir() / "scripts/make-release") + " --version 1.1 --private-key " + quoted(key) +
                            " --base-url " + server.url("") + " --notes '更快的启动。' --bundle " + quoted(app) + " " +
                            quoted(release),
                        &output, {{"BUILD_DIR", binaryDir().string()}, {"XZ_OPT", "-0"}}),
                  0)
            << output;
        archive = release / "QelvanStudio-1.1.tar.xz";
        ASSERT_TRUE(fs::exists(archive)) << output;
        item = ReleaseFeed::parse(readText(release / "feed.json")).at(0);
        server.serve("/QelvanStudio-1.1.tar.xz", {200, readText(archive)});
        before = treeListing(app);

        const fs::path prefix = supportRootFor(home) / "WinePrefix";
        copyPrefix(templatePrefix(), prefix);
    }

    void TearDown() override {
        // A launcher the test did not see end is ended here, with its prefix.
        for (pid_t pid : processesRunning(fs::canonical(dir.path()) / "Apps/QelvanStudio.app/Contents/MacOS/QelvanStudioLauncher"))
            ::kill(pid, SIGKILL);
        const fs::path prefix = supportRootFor(home) / "WinePrefix";
        if (fs::exists(prefix / "system.reg")) stopWineServer(prefix);
    }

    // Starts the 1.0 launcher on the desktop; the demo client closes itself after `closeAfter`.
    std::unique_ptr<TestChild> launch(const std::string& closeAfter) {
        ChildProcessOptions options;
        options.executable = app / "Contents/MacOS/QelvanStudioLauncher";
        options.environment = launcherEnvironment(home);
        options.environment["DISPLAY"] = desktop.name();
        options.environment["XDG_RUNTIME_DIR"] = runtime.string();
        options.environment["SSL_CERT_FILE"] = server.certificateFile().string();
        options.environment["QELVANSTUDIO_DEMO_CLOSE_AFTER"] = closeAfter;
        options.nullOutput = true;
        return std::make_unique<TestChild>(options);
    }

    bool logHas(size_t index, const std::string& text) {
        auto logs = launchLogs(home);
        return logs.size() > index && logs[index].find(text) != std::string::npos;
    }
    std::string firstLog() {
        auto logs = launchLogs(home);
        return logs.empty() ? std::string() : logs[0];
    }

    // The update window, in front, with its default button pressed by Return.
    void pressReturnInUpdateWindow(const std::string& screenshotName) {
        auto window = desktop.waitForWindow("软件更新", 90s);
        ASSERT_TRUE(window) << "no update window\n" << firstLog();
        ASSERT_EQ(desktop.xdotool({"windowactivate", "--sync", std::to_string(window->id)}), 0);
        ASSERT_TRUE(desktop.waitForActiveWindow("软件更新", 10s));
        // The launcher, now active, keeps the focus on its update window rather than hand it
        // to the client.
        std::this_thread::sleep_for(1s);
        ASSERT_TRUE(desktop.waitForActiveWindow("软件更新", 1s));
        desktop.saveScreenshot(binaryDir() / "test-screenshots" / ("SelfUpdateEndToEnd." + screenshotName + ".png"));
        ASSERT_EQ(desktop.xdotool({"key", "Return"}), 0);
    }

    void screenshot(const std::string& name) {
        desktop.saveScreenshot(binaryDir() / "test-screenshots" / ("SelfUpdateEndToEnd." + name + ".png"));
    }

    TempDir dir;
    fs::path home = dir / "home";
    fs::path runtime = dir / "runtime";
    fs::path release = dir / "release";
    fs::path key = dir / "release-key.pem";
    fs::path app;
    fs::path archive;
    ReleaseItem item;
    std::string before;
    LoopbackHttpsServer server;
    DesktopSession desktop{testHome()};
};

TEST_F(SelfUpdateEndToEnd, TheReleaseIsInstalledAfterTheClientsSessionAndRelaunched) {
    // The feed's signature is the archive's, as OpenSSL's own tool checks it.
    writeText(dir / "signature.b64", item.ed25519);
    std::string verified;
    EXPECT_EQ(shell("openssl base64 -d -A -in " + quoted(dir / "signature.b64") + " -out " + quoted(dir / "signature") +
                        " && openssl pkey -in " + quoted(key) + " -pubout -out " + quoted(dir / "public.pem") +
                        " && openssl pkeyutl -verify -rawin -pubin -inkey " + quoted(dir / "public.pem") + " -in " +
                        quoted(archive) + " -sigfile " + quoted(dir / "signature"),
                    &verified),
              0)
        << verified;
    EXPECT_NE(verified.find("Signature Verified Successfully"), std::string::npos) << verified;
    EXPECT_EQ(item.url, server.url("/QelvanStudio-1.1.tar.xz"));
    EXPECT_EQ(item.length, fs::file_size(archive));
    server.serve("/feed.json", {200, readText(release / "feed.json")});

    auto launcher = launch("25");
    pressReturnInUpdateWindow("offer");
    // Downloaded and verified while the client runs: held, the bundle untouched.
    ASSERT_TRUE(eventually([&] { return logHas(0, "self-update archive of version 1.1 verified"); }, 30s)) << firstLog();
    std::this_thread::sleep_for(1s);
    screenshot("held-while-the-client-runs");
    EXPECT_EQ(treeListing(app), before);
    EXPECT_EQ(firstLog().find("all session clients exited"), std::string::npos);

    // The client closes itself; the launcher installs and ends.
    EXPECT_EQ(launcher->waitUntilExit(120s), 0) << firstLog();
    const std::string log = firstLog();
    auto at = [&](const std::string& line) {
        const size_t found = log.find(line);
        EXPECT_NE(found, std::string::npos) << "missing: " << line << "\n" << log;
        return found;
    };
    const size_t ready = at("completing native launch: Wine window ready");
    const size_t started = at("self-update started: bundle version 1.0; feed " + server.url("/feed.json"));
    const size_t verifiedLine = at("self-update archive of version 1.1 verified");
    const size_t emptied = at("Dock session client PIDs: []");
    const size_t stopped = at("idle prefix Wine server stopped after client exit");
    const size_t installing = at("self-update installing version 1.1");
    const size_t installed = at("self-update installed version 1.1");
    EXPECT_LT(ready, started);
    EXPECT_LT(started, verifiedLine);
    EXPECT_LT(verifiedLine, emptied);
    EXPECT_LT(emptied, stopped);
    EXPECT_LT(stopped, installing);
    EXPECT_LT(installing, installed);
    EXPECT_EQ(log.find("all session clients exited; native Dock owner exits"), std::string::npos) << log;

    // On disk the bundle is the release now, and a 1.1 launcher runs from it: its log says so,
    // and its first check removed the bundle it replaced.
    EXPECT_EQ(bundleVersion(app), "1.1");
    EXPECT_EQ(readText(app / "Contents/MacOS/QelvanStudioLauncher"), readText(launcherExecutable()));
    ASSERT_TRUE(eventually([&] { return logHas(1, "self-update: version 1.1 is up to date"); }, 90s))
        << (launchLogs(home).size() > 1 ? launchLogs(home)[1] : std::string("no second launch log"));
    EXPECT_TRUE(logHas(1, "self-update started: bundle version 1.1;"));
    EXPECT_TRUE(logHas(1, "self-update removed "));
    EXPECT_FALSE(fs::exists(app.parent_path() / ".QelvanStudio.app.update"));
    const auto running = processesRunning(fs::canonical(app / "Contents/MacOS/QelvanStudioLauncher"));
    EXPECT_EQ(running.size(), 1u);
    // It follows its own client to the end as the first one did.
    EXPECT_TRUE(eventually([&] { return logHas(1, "all session clients exited; native Dock owner exits"); }, 120s))
        << launchLogs(home).back();
    EXPECT_TRUE(eventually([&] { return processesRunning(fs::canonical(app / "Contents/MacOS/QelvanStudioLauncher")).empty(); },
                           20s));
}

TEST_F(SelfUpdateEndToEnd, AFeedWithAWrongSignatureLeavesTheBundleUntouched) {
    std::string signature = item.ed25519;
    signature[5] = signature[5] == 'A' ? 'B' : 'A';
    ReleaseItem forged = item;
    forged.ed25519 = signature;
    server.serve("/feed.json", {200, ReleaseFeed::adding(std::nullopt, forged)});

    auto launcher = launch("20");
    pressReturnInUpdateWindow("offer-with-wrong-signature");
    ASSERT_TRUE(eventually([&] { return logHas(0, "self-update refused the download of version 1.1"); }, 30s))
        << firstLog();
    ASSERT_TRUE(desktop.waitForWindow("软件更新", 10s));
    std::this_thread::sleep_for(1s);
    screenshot("wrong-signature");

    // The client ends; so does the launcher, as it would without an update.
    EXPECT_EQ(launcher->waitUntilExit(120s), 0) << firstLog();
    EXPECT_NE(firstLog().find("all session clients exited; native Dock owner exits"), std::string::npos) << firstLog();
    EXPECT_NE(firstLog().find("Code=7 \"下载的更新签名无效，可能已被篡改，已将其删除。\""), std::string::npos) << firstLog();
    EXPECT_EQ(treeListing(app), before);
    EXPECT_FALSE(fs::exists(app.parent_path() / ".QelvanStudio.app.update"));
    EXPECT_EQ(launchLogs(home).size(), 1u);
    EXPECT_TRUE(processesRunning(fs::canonical(app / "Contents/MacOS/QelvanStudioLauncher")).empty());
}

}  // namespace
}  // namespace qelvan::testing
