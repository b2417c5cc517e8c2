// The launcher in application mode from a bundle, on a private X server with openbox: the demo
// client starts through its updater, shows its window, closes itself, and the launcher follows
// it out.

#include <gtest/gtest.h>

#include <chrono>

#include "app_support/qt_display.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string newestLaunchLog(const fs::path& home) {
    fs::path newest;
    std::error_code ec;
    for (auto it = fs::directory_iterator(home / ".local/share/Logs/QelvanStudio", ec);
         !ec && it != fs::directory_iterator(); ++it)
        if (newest.empty() || it->path().filename() > newest.filename()) newest = it->path();
    return newest.empty() ? std::string() : testing::readText(newest);
}

// Stops the prefix's server whatever the test's outcome.
struct ServerStop {
    fs::path prefix;
    ~ServerStop() {
        if (fs::exists(prefix)) testing::stopWineServer(prefix);
    }
};

TEST(DockApplication, TheDemoClientRunsAndTheLauncherEndsWithItsLastProcess) {
    const fs::path bridge = testing::binaryDir() / "QelvanStudioDockBridge.so";
    if (!fs::exists(bridge)) GTEST_SKIP() << "this build has no dock bridge; the launcher cannot start the client";

    testing::TempDir dir;
    const fs::path home = dir / "home";
    const fs::path runtime = dir / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    testing::TestBundle bundle = testing::makeTestBundle(dir / "out");
    fs::copy_file(testing::windowsProgram("demo-autoupdate"), bundle.resources() / "Seed/B/autoupdate.exe",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(bundle.app / "Contents/Frameworks");
    fs::copy_file(bridge, bundle.app / "Contents/Frameworks/QelvanStudioDockBridge.so",
                  fs::copy_options::overwrite_existing);
    fs::copy_file(testing::sourceDir() / "packaging/AppIcon.png", bundle.resources() / "AppIcon.png",
                  fs::copy_options::overwrite_existing);
    // A made prefix, so the run fits the test's time: the launcher only prepares it.
    const fs::path prefix = testing::supportRootFor(home) / "WinePrefix";
    testing::copyPrefix(testing::templatePrefix(), prefix);
    ServerStop stop{prefix};

    ChildProcessOptions options;
    options.executable = bundle.executable;
    options.environment = testing::launcherEnvironment(home);
    options.environment["DISPLAY"] = testing::qtDisplayName();
    options.environment["XDG_RUNTIME_DIR"] = runtime.string();
    options.environment["QELVANSTUDIO_DEMO_CLOSE_AFTER"] = "8";
    options.nullOutput = true;
    testing::TestChild launcher(options);

    // Once the client's window is up, a second start hands "reopen" to this launcher and ends;
    // the launcher brings the client forward as a dock click would.
    auto logHas = [&](const char* text) { return newestLaunchLog(home).find(text) != std::string::npos; };
    ASSERT_TRUE(testing::processEventsUntil([&] { return logHas("completing native launch: Wine window ready"); }, 40s))
        << newestLaunchLog(home);
    testing::TestChild second(options);
    EXPECT_EQ(second.waitUntilExit(10s), 0);
    EXPECT_TRUE(testing::processEventsUntil([&] { return logHas("Dock activation forwarded to pid="); }, 5s))
        << newestLaunchLog(home);
    {
        const std::string text = newestLaunchLog(home);
        const std::size_t line = text.find("Dock activation forwarded to pid=");
        if (line != std::string::npos) {
            EXPECT_NE(text.substr(line, text.find('\n', line) - line).find(", accepted=true"), std::string::npos)
                << text;
        }
    }

    EXPECT_EQ(launcher.waitUntilExit(45s), 0);

    const std::string log = newestLaunchLog(home);
    auto position = [&](const char* line) {
        std::size_t found = log.find(line);
        EXPECT_NE(found, std::string::npos) << "missing: " << line << "\n" << log;
        return found;
    };
    const std::size_t ready = position("Dock owner ready; Wine child Dock items are proxied by the native app");
    const std::size_t window = position("completing native launch: Wine window ready");
    // The updater starts the client without waiting for it, so its exit and the client's window
    // come in either order.
    const std::size_t updater = position("updater wine process exit=0; continue tracking this session's clients");
    const std::size_t end = position("all session clients exited; native Dock owner exits");
    EXPECT_LT(ready, window);
    EXPECT_LT(ready, updater);
    EXPECT_LT(window, end);
    EXPECT_LT(updater, end);
    // The session directory went with the launcher, and so did the reopen socket.
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(runtime)) left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
}

}  // namespace
}  // namespace qelvan
