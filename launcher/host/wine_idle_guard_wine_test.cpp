#include "host/wine_idle_guard.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>

#include "support/test_support.h"
#include "support/xvfb_display.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;


// Real Wine processes in a copy of the template prefix, on a private X server. Whatever a
// test starts is ended by the fixture: the client it launched, the prefix's server with all
// its helpers, and the X server.
class WineIdleGuardWineTest : public ::testing::Test {
protected:
    void SetUp() override {
        testing::copyPrefix(testing::templatePrefix(), prefix_);
        environment_ = testing::wineEnvironment(prefix_);
        environment_["DISPLAY"] = display_.name();
    }

    void TearDown() override {
        client_.reset();
        testing::stopWineServer(prefix_);
    }

    testing::TestChild& launchWine(std::vector<std::string> arguments) {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", (testing::testEngine() / "lib/wine/wine64").string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
        options.environment = environment_;
        // The client's own output, for the failure message when it does not come up.
        int log = ::open((temp_ / "client.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        options.standardOutput = options.standardError = log;
        client_ = std::make_unique<testing::TestChild>(options);
        ::close(log);
        return *client_;
    }

    // A persistent server keeps Wine's helpers running after the last client has gone, so the
    // helpers-only state lasts until the test stops the server.
    void startPersistentServer() {
        ChildProcessOptions options;
        options.executable = "/usr/bin/setarch";
        options.arguments = {"x86_64", (testing::testEngine() / "lib/wine/wineserver").string(), "-p"};
        options.environment = environment_;
        options.nullOutput = true;
        ASSERT_EQ(testing::TestChild(options).waitUntilExit(), 0);
    }

    struct Attempt {
        bool idle = false;
        std::vector<std::string> notes;
    };

    Attempt attempt(const fs::path& prefix, double minimumAge = 60) const {
        Attempt result;
        try {
            WineIdleGuard::requireIdle(*files_, *table_, *applications_, prefix, minimumAge,
                                       [&](const std::string& line) { result.notes.push_back(line); });
            result.idle = true;
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(domains::ui, 2)) << error.debugDescription();
        }
        return result;
    }

    // Asks the guard every 0.2 seconds until `done` accepts its answer; the last answer.
    Attempt attemptUntil(const std::function<bool(const Attempt&)>& done, double seconds = 60) const {
        Attempt last;
        for (double waited = 0; waited < seconds; waited += 0.2) {
            last = attempt(prefix_);
            if (done(last)) return last;
            table_->pause(0.2);
        }
        std::error_code ignored;
        ADD_FAILURE() << "the guard never gave the expected answer; last notes: "
                      << (last.notes.empty() ? "(none)" : last.notes.back()) << "\nclient output:\n"
                      << (fs::exists(temp_ / "client.log", ignored) ? testing::readText(temp_ / "client.log") : "");
        return last;
    }

    // The prefix's Wine processes, found without the guard: Wine executables whose environment
    // names the prefix.
    size_t winePrefixProcessCount() const {
        size_t count = 0;
        for (std::int32_t pid : table_->processIdentifiers()) {
            auto executable = table_->executablePath(pid);
            if (!executable) continue;
            std::string name = fs::path(*executable).filename();
            if (name != "wine64" && name != "wine" && name != "wineserver") continue;
            const std::string variable = "WINEPREFIX=" + prefix_.string();
            std::string environment = table_->argumentArea(pid).environment;
            for (size_t at = 0; at < environment.size();) {
                size_t end = environment.find('\0', at);
                if (end == std::string::npos) end = environment.size();
                if (environment.compare(at, end - at, variable) == 0) {
                    ++count;
                    break;
                }
                at = end + 1;
            }
        }
        return count;
    }

    TempDir temp_;
    fs::path prefix_ = temp_ / "WinePrefix";
    testing::XvfbDisplay display_;
    Environment environment_;
    std::unique_ptr<testing::TestChild> client_;
    std::unique_ptr<FileSystem> files_ = makeFileSystem();
    std::unique_ptr<ProcessTable> table_ = makeProcessTable();
    std::unique_ptr<RunningApplications> applications_ = makeRunningApplications(display_.name());
};

std::string deferral(pid_t pid, const std::string& command, bool gui) {
    return "UI migration deferred: pid=" + std::to_string(pid) + " command=" + command +
           " GUI=" + (gui ? "true" : "false");
}

TEST_F(WineIdleGuardWineTest, WindowedClientBlocksAndHelpersAloneDoNot) {
    startPersistentServer();
    testing::TestChild& notepad = launchWine({"C:\\windows\\system32\\notepad.exe"});
    const std::string blocked = deferral(notepad.pid(), "notepad.exe", true);
    Attempt busy = attemptUntil([&](const Attempt& a) {
        return (!a.notes.empty() && a.notes.back() == blocked) || !notepad.isRunning();
    });
    ASSERT_TRUE(notepad.isRunning()) << "notepad did not stay up; its output:\n"
                                     << testing::readText(temp_ / "client.log");
    EXPECT_FALSE(busy.idle);
    EXPECT_EQ(busy.notes, std::vector<std::string>{blocked});

    // Another prefix is not disturbed by this one's client.
    fs::create_directories(temp_ / "Other");
    Attempt other = attempt(temp_ / "Other");
    EXPECT_TRUE(other.idle);
    EXPECT_TRUE(other.notes.empty());

    // Waiting gives up while the client stays, and explains itself once.
    std::vector<std::string> waitNotes;
    EXPECT_THROW(WineIdleGuard::waitUntilIdle(*files_, *table_, *applications_, prefix_,
                                              [&](const std::string& line) { waitNotes.push_back(line); }),
                 Error);
    EXPECT_EQ(waitNotes, std::vector<std::string>{blocked});

    notepad.terminate();
    notepad.waitUntilExit();

    // Only the helpers (services.exe, winedevice.exe, plugplay.exe, svchost.exe -k
    // LocalServiceNetworkRestricted, rpcss.exe, the server, ...) remain.
    const std::regex helpersOnly(
        "UI migration preflight: all ([0-9]+) target-prefix processes are windowless Wine helpers; "
        "no client process found");
    Attempt idle = attemptUntil([&](const Attempt& a) {
        if (!a.idle || a.notes.size() != 1) return false;
        std::smatch match;
        if (!std::regex_match(a.notes[0], match, helpersOnly)) return false;
        // Helpers may still be settling; accept a count the table confirms.
        return std::stoul(match[1]) == winePrefixProcessCount();
    });
    EXPECT_TRUE(idle.idle);
    ASSERT_EQ(idle.notes.size(), 1u);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(idle.notes[0], match, helpersOnly)) << idle.notes[0];
    EXPECT_GE(std::stoul(match[1]), 2u);

    // After the client's exit the launcher asks with minimum age 0, and the answer holds.
    EXPECT_TRUE(attempt(prefix_, 0).idle);
    EXPECT_NO_THROW(WineIdleGuard::waitUntilIdle(*files_, *table_, *applications_, prefix_, {}));
}

TEST_F(WineIdleGuardWineTest, WindowlessClientBlocks) {
    testing::TestChild& sleeper = launchWine({testing::windowsProgram("idle_guard_sleeper").string(), "600"});
    const std::string blocked = deferral(sleeper.pid(), "idle_guard_sleeper.exe", false);
    Attempt busy = attemptUntil([&](const Attempt& a) { return !a.notes.empty() && a.notes.back() == blocked; });
    EXPECT_FALSE(busy.idle);
    EXPECT_EQ(busy.notes, std::vector<std::string>{blocked});
}

}  // namespace
}  // namespace qelvan
