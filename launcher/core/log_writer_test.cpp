/*
 * Checks the log's naming, line format and file mode against real files in temporary directories,
 * with the time zone and umask changed where the result could depend on them.
 */
#include "core/log_writer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <regex>

#include "support/test_support.h"

namespace qelvan {
namespace {

using testing::readText;

TEST(LogWriter, NamesTheFileAfterLocalTimeAndPid) {
    setenv("TZ", "Asia/Shanghai", 1);
    // Makes the C library take up the new zone; it is called again after the variable is removed,
    // so later tests in this process do not run on Shanghai time.
    tzset();
    // 2026-12-16 00:30:05 UTC is 08:30:05 in Shanghai; the timestamp stays UTC.
    EXPECT_EQ(LogWriter::fileName(1797381005, 412), "launcher-20261216-083005-412.log");
    EXPECT_EQ(LogWriter::timestamp(1797381005), "2026-12-16T00:30:05Z");
    unsetenv("TZ");
    tzset();
}

TEST(LogWriter, WritesOneTimestampedLinePerCall) {
    testing::TempDir dir;
    LogWriter log(testing::hostFiles(), dir / "Logs/Deep", std::time(nullptr), ::getpid());
    EXPECT_EQ(log.path().parent_path(), dir / "Logs/Deep");
    EXPECT_NE(log.path().filename().string().find("-" + std::to_string(::getpid()) + ".log"), std::string::npos);
    log.line("first");
    log.line("");
    // A line break inside the text is written as it is, so the second half gets no timestamp of
    // its own.
    log.line("two\nlines");
    std::regex expected(R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] first\n)"
                        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] \n)"
                        R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\] two\nlines\n)");
    EXPECT_TRUE(std::regex_match(readText(log.path()), expected)) << readText(log.path());
}

TEST(LogWriter, TheLogIsReadableByAll) {
    testing::TempDir dir;
    // A mask of 077 would cut a plainly created 0644 file down to 0600, so the check below shows
    // the mode holds regardless of it.
    const mode_t previous = ::umask(077);
    LogWriter log(testing::hostFiles(), dir.path(), std::time(nullptr), ::getpid());
    ::umask(previous);
    EXPECT_EQ(std::filesystem::status(log.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

}  // namespace
}  // namespace qelvan
