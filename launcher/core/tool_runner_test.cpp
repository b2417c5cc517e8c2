
/*
 * Drives a ToolRunner taken from a real Launcher whose engine consists of shell scripts. Each
 * script appends its arguments and WINEPREFIX to one "calls" file, so a test can compare what was
 * started, in which order and for which prefix. A new FakeEngine per case keeps these records
 * apart. The last test checks the two text helpers behind the logged argument list and needs no
 * engine.
 */
#include <gtest/gtest.h>

#include "core/tool_runner.h"

#include "core/argument_list_text.h"
#include "support/error_matching.h"
#include "support/fake_engine_bundle.h"
#include "support/host_services.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// A launcher over a fake engine whose wine64 and wineserver are shell scripts that record
// their arguments and WINEPREFIX; `serverScript` decides how wineserver ends per option.
struct FakeEngine {
    // `calls` is initialised from `bundle`, so `bundle` must be declared first; it also outlives
    // `launcher`, as members are destroyed in reverse order.
    testing::FakeEngineBundle bundle;
    fs::path calls = bundle.dir / "calls";
    std::unique_ptr<Launcher> launcher;

    explicit FakeEngine(const std::string& serverScript, bool withServer = true) {
        // The loader ends with 7, a status that run can only have got from the script.
        bundle.writeLoader("echo \"wine64 $* prefix=$WINEPREFIX\" >> '" + calls.string() + "'\nexit 7");
        if (withServer)
            bundle.writeServer("echo \"wineserver $1 prefix=$WINEPREFIX\" >> '" + calls.string() + "'\n" +
                               serverScript);
        // The scripts are in place before the launcher over them is made.
        launcher = bundle.launcher(testing::hostServices());
    }
    // Gives the error's description, or "ok" when the stop went through, so that a table can hold
    // both outcomes as text.
    std::string errorOfStop(const fs::path& prefix,
                            std::chrono::milliseconds stepLimit = ToolRunner::kServerStopStepLimit) {
        std::string error = testing::descriptionOf([&] { launcher->tools().stopPrefixServer(prefix, stepLimit); });
        return error == "no error" ? "ok" : error;
    }
};

TEST(ToolRunner, RunLogsArgumentsWithHomeHiddenAndReturnsStatus) {
    FakeEngine engine("exit 0");
    ToolRunner& tools = engine.launcher->tools();
    std::string home = engine.bundle.home.string();
    // The home directory occurs twice in one argument, so replacing just the first occurrence
    // would fail the log check.
    std::string argument = home + "/a " + home + "/b";
    const fs::path temp = engine.bundle.dir / "temp";
    EXPECT_EQ(tools.run(tools.tools().wine, {"--x", argument}, temp), 7);
    EXPECT_EQ(readText(engine.calls), "wine64 --x " + argument + " prefix=" + temp.string() + "\n");
    // The run used `temp`, yet the shared environment must still name the configured prefix.
    EXPECT_EQ(tools.environment().at("WINEPREFIX"), engine.launcher->configuration().prefix.string());
    std::string log = readText(engine.launcher->log().path());
    EXPECT_NE(log.find("] run wine64 arguments=[\"--x\", \"<HOME>/a <HOME>/b\"]\n"), std::string::npos) << log;
    EXPECT_NE(log.find("] exit 7 wine64\n"), std::string::npos);
}

TEST(ToolRunner, StopPrefixServerStatuses) {
    struct Case {
        const char* name;
        std::string script;
        std::string expected;
    };
    // A script that tests "$1" falls through to "exit 0" for the other option. So in the "-w"
    // cases the first step has succeeded, while a plain "exit 3" is already reported for "-k",
    // before "-w" is started.
    const std::vector<Case> cases = {
        {"both succeed", "exit 0", "ok"},
        {"-k finds no server", "[ \"$1\" = -k ] && exit 1; exit 0", "ok"},
        {"-w ends with 1", "[ \"$1\" = -w ] && exit 1; exit 0", "命令失败（1）：wineserver -w"},
        {"-w ends with 2", "[ \"$1\" = -w ] && exit 2; exit 0", "命令失败（2）：wineserver -w"},
        {"-k ends with 3", "exit 3", "命令失败（3）：wineserver -k"},
    };
    for (const auto& c : cases) {
        FakeEngine engine(c.script);
        EXPECT_EQ(engine.errorOfStop(engine.bundle.dir / "temp"), c.expected) << c.name;
    }
    FakeEngine engine("exit 0");
    engine.launcher->tools().stopPrefixServer(engine.bundle.dir / "temp");
    std::string prefix = (engine.bundle.dir / "temp").string();
    // Exactly two lines, "-k" before "-w", both with the prefix that was passed in.
    EXPECT_EQ(readText(engine.calls), "wineserver -k prefix=" + prefix + "\nwineserver -w prefix=" + prefix + "\n");
}

TEST(ToolRunner, StopPrefixServerGivesUpOnAStepAtItsLimit) {
    struct Case {
        const char* option;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"-k", "命令失败（-1）：wineserver -k timed out"},
        {"-w", "命令失败（-1）：wineserver -w timed out"},
    };
    // One second: short enough not to wait out the real five, long enough for the "-k" step of
    // the second case to end within it on a busy machine.
    for (const auto& c : cases) {
        // Only the option under test sleeps, far beyond the limit; the other one ends at once with
        // 0.
        FakeEngine engine("[ \"$1\" = " + std::string(c.option) + " ] && exec sleep 30; exit 0");
        EXPECT_EQ(engine.errorOfStop(engine.bundle.dir / "temp", std::chrono::seconds(1)), c.expected) << c.option;
    }
}

TEST(ToolRunner, StopPrefixServerNeedsAnExecutableServer) {
    // No server script is written, so the stop must fail before anything is started.
    FakeEngine engine("", false);
    EXPECT_EQ(engine.errorOfStop(engine.bundle.dir / "temp"), "Wine Engine 中找不到可执行文件：wineserver");
}

TEST(ArgumentListText, QuotesAndEscapes) {
    EXPECT_EQ(argumentListText({}), "[]");
    EXPECT_EQ(argumentListText({"--init"}), "[\"--init\"]");
    // The expected text is a raw string, so its backslashes are the very characters of the output:
    // a"b becomes a\"b.
    EXPECT_EQ(argumentListText({"a\"b", "c\\d", "e\nf\tg"}), R"(["a\"b", "c\\d", "e\nf\tg"])");
    EXPECT_EQ(hidingHome("/home/u/x:/home/u", "/home/u"), "<HOME>/x:<HOME>");
}

}  // namespace
}  // namespace qelvan
