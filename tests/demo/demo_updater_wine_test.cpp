// The demo client's updater (build/windows/demo-autoupdate.exe, the bundle's updater seed) on
// the real engine, in the client's folder of a copied prefix, without a display: it installs the
// client it carries beside itself, starts it without waiting and exits 0; asked to fail, it
// exits with the code asked for and neither installs nor starts anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/folder_open_fixture.h"
#include "support/test_support.h"

namespace qelvan::testing {
namespace {

class DemoUpdaterWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        copyPrefix(templatePrefix(), prefix);
        fs::create_directories(folder);
        fs::copy_file(windowsProgram("demo-autoupdate"), updater);
    }
    void TearDown() override { stopWineServer(prefix); }

    // The client, when started, reports its start into `report`; without a display its window
    // cannot be made ("window fail ..."), with one it closes itself after a second.
    int runUpdater(Environment extra = {}) {
        extra["QELVANSTUDIO_DEMO_REPORT"] = windowsPathOf(report);
        extra["QELVANSTUDIO_DEMO_CLOSE_AFTER"] = "1";
        return runWine(prefix, {updater.string()}, extra);
    }

    // Returns once every process of the prefix has ended (the server waits for them), so that
    // nothing the updater may have started can still write.
    void waitUntilPrefixIsIdle() {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", (testEngine() / "lib/wine/wineserver").string(), "-w"};
        options.environment = wineEnvironment(prefix);
        options.nullOutput = true;
        TestChild(options).waitUntilExit();
    }

    std::vector<std::string> folderContents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    TempDir dir;
    fs::path prefix = dir / "prefix";
    fs::path folder = prefix / "drive_c/Program Files/QelvanStudio/_TestVerX64";
    fs::path updater = folder / "autoupdate.exe";
    fs::path client = folder / "qelvanstudio.exe";
    fs::path report = dir / "report.txt";
};

struct ExitCase {
    const char* name;
    std::optional<std::string> value;  // QELVANSTUDIO_DEMO_UPDATER_EXIT, absent when empty
    int status;
    bool installsAndStarts;
};

std::ostream& operator<<(std::ostream& out, const ExitCase& c) { return out << c.name; }

class DemoUpdaterExit : public DemoUpdaterWineTest, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(DemoUpdaterExit, InstallsAndStartsTheClientUnlessToldToExit) {
    const ExitCase& c = GetParam();
    Environment extra;
    if (c.value) extra["QELVANSTUDIO_DEMO_UPDATER_EXIT"] = *c.value;
    EXPECT_EQ(runUpdater(extra), c.status);
    if (c.installsAndStarts) {
        // Only the client appears beside the updater: no temporary file is left.
        EXPECT_EQ(folderContents(), (std::vector<std::string>{"autoupdate.exe", "qelvanstudio.exe"}));
        EXPECT_EQ(readText(client), readText(windowsProgram("demo-qelvanstudio")));
        std::vector<std::string> lines = waitForLines(report, 1);
        ASSERT_EQ(lines.size(), 1u) << "the client did not start";
        EXPECT_TRUE(lines[0].starts_with("window ")) << lines[0];
    } else {
        waitUntilPrefixIsIdle();
        EXPECT_EQ(folderContents(), std::vector<std::string>{"autoupdate.exe"});
        EXPECT_FALSE(fs::exists(report)) << "the client was started";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Variable, DemoUpdaterExit,
    ::testing::Values(ExitCase{"Absent", std::nullopt, 0, true},
                      ExitCase{"FailureCode", "3", 3, false},
                      ExitCase{"ZeroStillStartsNothing", "0", 0, false},
                      ExitCase{"NotANumberIsIgnored", "3x", 0, true},
                      ExitCase{"EmptyIsIgnored", "", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DemoUpdaterWineTest, StartsAnInstalledClientAsItIsWithItsQuotedPath) {
    // A program that records how it was started stands in for an installed client.
    fs::copy_file(windowsProgram("record_command_line"), client);
    const fs::path record = dir / "record.txt";
    EXPECT_EQ(runUpdater({{"QELVAN_RECORD_FILE", windowsPathOf(record)}}), 0);
    EXPECT_EQ(readText(client), readText(windowsProgram("record_command_line")));
    // Wine names the program by the drive that holds the prefix's folder.
    EXPECT_EQ(waitForLines(record, 1),
              std::vector<std::string>{R"("C:\Program Files\QelvanStudio\_TestVerX64\qelvanstudio.exe")"});
}

TEST_F(DemoUpdaterWineTest, ClientThatCannotBeStartedFailsTheUpdater) {
    // A directory under the client's name: there is something, so nothing is installed, and it
    // cannot be run.
    fs::create_directory(client);
    EXPECT_EQ(runUpdater(), 2);
    EXPECT_TRUE(fs::is_directory(client));
    EXPECT_TRUE(fs::is_empty(client));
    waitUntilPrefixIsIdle();
    EXPECT_FALSE(fs::exists(report));
}

}  // namespace
}  // namespace qelvan::testing
