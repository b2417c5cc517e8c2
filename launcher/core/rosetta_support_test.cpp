/*
 * Runs the check against a real helper and against small shell scripts and files made in a
 * temporary directory, so that launching, waiting and reading the status happen in real processes.
 * The later tests build Error and Status values by hand and start nothing. The expected messages
 * are spelled out in full, so a changed text in the code must be changed here too.
 */
#include "core/rosetta_support.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan::RosettaSupport {
namespace {

namespace fs = std::filesystem;
using qelvan::testing::TempDir;

// The "#!/bin/sh" line and the mode 0755 set below are both needed for the file to be started
// directly as a program.
fs::path script(const TempDir& dir, const std::string& name, const std::string& body) {
    fs::path path = dir / name;
    qelvan::testing::writeText(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

TEST(RuntimeCheck, ReadyWhenTheHelperRuns) {
    EXPECT_EQ(check(qelvan::testing::runtimeCheckExecutable(), 12, currentEnvironment()), Status::ready());
}

TEST(RuntimeCheck, ReportsExitStatusAndLaunchFailures) {
    TempDir dir;
    EXPECT_EQ(check(script(dir, "three", "exit 3"), 12, {}),
              Status::failure("运行环境检查失败（3），请重新安装客户端。"));
    // "$$" is the shell's own process id, so the script dies by signal 9, and the message shows
    // that number where an exit code would stand.
    EXPECT_EQ(check(script(dir, "killed", "kill -9 $$"), 12, {}),
              Status::failure("运行环境检查失败（9），请重新安装客户端。"));
    Status missing = check(dir / "absent", 12, {});
    EXPECT_EQ(missing.kind, Status::Kind::failure);
    EXPECT_EQ(missing.message.rfind("无法检查运行环境，请重新安装客户端。\n", 0), 0u) << missing.message;
    // A message longer than the fixed text shows that the launch error's own description was
    // appended.
    EXPECT_GT(missing.message.size(), std::string("无法检查运行环境，请重新安装客户端。\n").size());
}

TEST(RuntimeCheck, ForeignArchitectureMeansInstallation) {
    // An executable the kernel cannot load: exec fails with ENOEXEC, as an x86-64 program does
    // on a machine without the emulation.
    TempDir dir;
    fs::path foreign = dir / "foreign";
    // The literal is split after "\x7f" because the E of "ELF" would otherwise be read as another
    // hex digit; the explicit length 7 counts the bytes of the joined literal.
    qelvan::testing::writeText(foreign, std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(64, '\x01'));
    ::chmod(foreign.c_str(), 0755);
    EXPECT_EQ(check(foreign, 12, {}), Status::installationRequired());
    // 27 and 28 lie on either side of the last supported version, so a shifted comparison fails
    // one of these two lines.
    EXPECT_EQ(check(foreign, 27, {}), Status::installationRequired());
    EXPECT_EQ(check(foreign, 28, {}), Status::unsupportedSystem());
}

TEST(RuntimeCheck, TimesOutAndAsksTheHelperToEnd) {
    // The helper inherits the write end of a pipe and holds it until it ends. Nothing but a
    // termination request ends it before its 30 seconds are up, whether the request reaches the
    // shell or the sleep it becomes, so end of file on the read end shows that one was sent.
    TempDir dir;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    // Without exec the sleep would be a child of the shell and could keep the write end open after
    // the shell had ended.
    fs::path helper = script(dir, "sleepy", "exec sleep 30");
    Status status = check(helper, 12, {}, std::chrono::milliseconds(200));
    ::close(ends[1]);
    EXPECT_EQ(status, Status::failure("运行环境检查超时，请退出后重试。"));
    // The test has just closed its own write end, which had to stay open until the helper
    // inherited it; left open, it would hold off end of file.
    pollfd end{ends[0], POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 10000), 1) << "the helper was not asked to end";
    char byte;
    // poll also returns 1 when data is waiting; only a read of 0 bytes proves end of file.
    EXPECT_EQ(::read(ends[0], &byte, 1), 0);
    ::close(ends[0]);
}

TEST(RuntimeCheck, HelperEnvironmentLosesLoaderVariables) {
    TempDir dir;
    fs::path dump = dir / "env";
    // The script writes to a file because check discards the helper's output.
    fs::path helper = script(dir, "dump", "env > '" + dump.string() + "'");
    Environment env = {{"DYLD_INSERT_LIBRARIES", "/x"}, {"LD_PRELOAD", "/y"}, {"LD_LIBRARY_PATH", "/z"},
                       {"MY_DYLD_X", "kept"}, {"dyld_lower", "kept"}, {"PATH", "/usr/bin:/bin"}};
    ASSERT_EQ(check(helper, 12, env), Status::ready());
    std::string seen = qelvan::testing::readText(dump);
    EXPECT_EQ(seen.find("DYLD_INSERT_LIBRARIES="), std::string::npos);
    EXPECT_EQ(seen.find("LD_PRELOAD="), std::string::npos);
    EXPECT_EQ(seen.find("\nLD_LIBRARY_PATH="), std::string::npos);
    EXPECT_NE(seen.find("MY_DYLD_X=kept"), std::string::npos);
    EXPECT_NE(seen.find("dyld_lower=kept"), std::string::npos);
}

TEST(ArchitectureError, FollowsTheUnderlyingChain) {
    Error direct(domains::posix, ENOEXEC, "exec format error");
    Error cocoa("NSCocoaErrorDomain", 3585, "wrong architecture");
    // The mismatch sits on the third level, below "Other" and "Middle", so looking only one level
    // down would miss it.
    Error wrapped("Other", 1, "outer", std::make_shared<Error>("Middle", 2, "middle", std::make_shared<Error>(cocoa)));
    EXPECT_TRUE(isArchitectureError(direct));
    EXPECT_TRUE(isArchitectureError(cocoa));
    EXPECT_TRUE(isArchitectureError(wrapped));
    EXPECT_FALSE(isArchitectureError(Error(domains::posix, ENOENT, "missing")));
    EXPECT_FALSE(isArchitectureError(Error("Other", 1, "outer", std::make_shared<Error>("Other", 2, "inner"))));
}

TEST(RuntimeError, CarriesTheFixedTexts) {
    EXPECT_EQ(runtimeError(Status::failure("msg")).description(), "msg");
    EXPECT_EQ(runtimeError(Status::installationRequired()).domain(), "QelvanStudio.Runtime");
    EXPECT_EQ(runtimeError(Status::installationRequired()).code(), 1);
    EXPECT_EQ(runtimeError(Status::installationRequired()).description(),
              "此 Mac 需要安装 Apple 的 Rosetta 才能运行客户端。请从 Finder 打开客户端，并点击“安装并继续”。");
    EXPECT_EQ(runtimeError(Status::unsupportedSystem()).description(),
              "当前 macOS 已不再支持此版本所需的 Intel 运行组件。请联系软件提供方获取兼容版本。");
}

}  // namespace
}  // namespace qelvan::RosettaSupport
