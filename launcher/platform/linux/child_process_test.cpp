#include "platform/child_process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan {
namespace {

using testing::readText;
using testing::TempDir;

TEST(ChildProcess, AChildGetsItsStandardStreamsAndNothingElse) {
    TempDir dir;
    // A descriptor the launcher holds without close-on-exec, like one inherited from its parent.
    int leaked[2];
    ASSERT_EQ(::pipe(leaked), 0);
    const int output = ::open((dir / "fds").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    ChildProcessOptions options;
    options.executable = "/bin/sh";
    options.arguments = {"-c", "for fd in 1 2 " + std::to_string(leaked[0]) + " " + std::to_string(leaked[1]) +
                                   "; do if [ -e /proc/$$/fd/$fd ]; then echo \"$fd open\"; else echo \"$fd closed\"; fi; done"};
    options.standardOutput = output;
    options.standardError = output;
    auto child = ChildProcess::launch(options);
    EXPECT_EQ(child->waitUntilExit(), 0);
    ::close(output);
    ::close(leaked[0]);
    ::close(leaked[1]);
    EXPECT_EQ(readText(dir / "fds"), "1 open\n2 open\n" + std::to_string(leaked[0]) + " closed\n" +
                                         std::to_string(leaked[1]) + " closed\n");
}

}  // namespace
}  // namespace qelvan
