// The demo client's Chinese text as the launcher's prefix and Wine environment draw it, with each
// Chinese family the tests know: WenQuanYi Zen Hei alone (the tests' own font configuration),
// whose gasp table would have Wine draw UI sizes monochrome and lose strokes, and Noto Sans CJK
// SC alone. At 9, 10, 11 and 12 points the label's text must be smoothed (a monochrome rendering
// has two colours); the screenshots go to build/test-screenshots/ChineseFont.*.png for a look at
// every stroke of "演示程序" and "文件".
#include <gtest/gtest.h>

#include <chrono>

#include "core/launcher.h"
#include "platform/main_display.h"
#include "support/host_services.h"
#include "support/desktop_session.h"
#include "platform/fontconfig_catalogue.h"
#include "support/folder_open_fixture.h"
#include "support/test_bundle.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

using namespace std::chrono_literals;

struct Family {
    const char* name;      // for file names
    const char* expected;  // the family the launcher finds
    fs::path fonts;        // the font configuration holding it alone
};

std::ostream& operator<<(std::ostream& out, const Family& family) { return out << family.name; }

class ChineseFontDisplayTest : public ::testing::TestWithParam<Family> {
protected:
    void TearDown() override {
        launcher.reset();
        if (fs::exists(prefix() / "system.reg")) stopWineServer(prefix());
    }
    fs::path prefix() const { return supportRootFor(home) / "WinePrefix"; }

    TempDir dir;
    fs::path home = dir / "home";
    DesktopSession desktop{testHome()};
    std::unique_ptr<Launcher> launcher;
};

TEST_P(ChineseFontDisplayTest, EveryUISizeIsSmoothed) {
    const Family& family = GetParam();
    TestBundle bundle = makeTestBundle(dir / "bundle");
    Environment user = launcherEnvironment(home);
    user["FONTCONFIG_FILE"] = family.fonts.string();
    user["DISPLAY"] = desktop.name();
    FontconfigCatalogue fonts(family.fonts);
    HostServices services = hostServices();
    services.fonts = &fonts;
    services.mainDisplayMode = [user] { return mainDisplayMode(user); };
    launcher = std::make_unique<Launcher>(
        LaunchConfiguration::make(Bundle::containing(bundle.executable), user, home / ".local/share"), services);
    ASSERT_EQ(launcher->bootstrap().chineseFamily(), std::string(family.expected));
    fs::create_directories(prefix().parent_path());
    copyPrefix(templatePrefix(), prefix());
    launcher->bootstrapOnly();

    for (int points : {9, 10, 11, 12}) {
        const fs::path report = dir / ("report-" + std::to_string(points) + ".txt");
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", launcher->tools().tools().wine.string(),
                             windowsProgram("demo-qelvanstudio").string()};
        options.environment = launcher->tools().environment();
        options.environment["QELVANSTUDIO_DEMO_FONT_POINTS"] = std::to_string(points);
        options.environment["QELVANSTUDIO_DEMO_REPORT"] = windowsPathOf(report);
        // Time enough for a screenshot once the window has been painted.
        options.environment["QELVANSTUDIO_DEMO_CLOSE_AFTER"] = "3";
        options.nullOutput = true;
        TestChild client(options);

        auto window = desktop.waitForWindow("QelvanStudio", 30s);
        ASSERT_TRUE(window) << points << " pt";
        // "window ok" comes once the window has been painted.
        ASSERT_EQ(waitForLines(report, 1, 20s), std::vector<std::string>{"window ok"}) << points << " pt";
        desktop.saveScreenshot(binaryDir() / "test-screenshots" /
                               ("ChineseFont." + std::string(family.name) + "." + std::to_string(points) + "pt.png"));
        // The line "QelvanStudio 演示程序：打开文件夹，或选择一个文件。" of the message font.
        EXPECT_GT(desktop.coloursIn(window->id, 24, 64, 380, 22), 4u)
            << family.name << " at " << points << " pt is drawn monochrome";
        EXPECT_EQ(client.waitUntilExit(20s), 0);
        ASSERT_TRUE(desktop.waitUntilNoWindow("QelvanStudio", 10s));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Families, ChineseFontDisplayTest,
    ::testing::Values(Family{"WenQuanYiZenHei", "WenQuanYi Zen Hei", testFontconfigFile()},
                      Family{"NotoSansCJKSC", "Noto Sans CJK SC", notoFontconfigFile()}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvan::testing
