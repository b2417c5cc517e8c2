#include "session/early_runtime_check.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using RosettaSupport::Status;
using testing::readText;
using testing::TempDir;

// A helper that counts its runs in `runs` and answers with `status`.
fs::path countingHelper(const TempDir& dir, int status) {
    const fs::path path = dir / "helper";
    testing::writeText(path, "#!/bin/sh\necho run >> '" + (dir / "runs").string() + "'\nexit " +
                                 std::to_string(status) + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(EarlyRuntimeCheck, RunsBeforeItIsAskedAndAnswersTheFirstAskWithThatRun) {
    TempDir dir;
    auto check = EarlyRuntimeCheck::start(countingHelper(dir, 0), 12, currentEnvironment());
    // Nobody has asked yet, and the helper runs.
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(dir / "runs"); }, std::chrono::seconds(10)));
    EXPECT_EQ(check->take(), Status::ready());
    EXPECT_EQ(readText(dir / "runs"), "run\n");
    // A later ask is a new check.
    EXPECT_EQ(check->take(), Status::ready());
    EXPECT_EQ(readText(dir / "runs"), "run\nrun\n");
}

TEST(EarlyRuntimeCheck, AFailedCheckIsAnsweredAsTheCheckWouldAnswerIt) {
    TempDir dir;
    const fs::path helper = countingHelper(dir, 3);
    EXPECT_EQ(EarlyRuntimeCheck::start(helper, 12, {})->take(), RosettaSupport::check(helper, 12, {}));
    EXPECT_EQ(EarlyRuntimeCheck::start(dir / "absent", 12, {})->take().kind, Status::Kind::failure);
    // Never asked: going away waits for the helper's run rather than leaving it behind.
    EarlyRuntimeCheck::start(helper, 12, {});
    EXPECT_EQ(readText(dir / "runs"), "run\nrun\nrun\n");
}

}  // namespace
}  // namespace qelvan
