#include "platform/append_only_file.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

TEST(AppendOnlyFile, AFailedWriteIsReportedNotThrown) {
    // Every write to /dev/full fails with ENOSPC, as on a full disk.
    auto full = AppendOnlyFile::create("/dev/full", "log");
    EXPECT_FALSE(full->append("lost line\n"));
}

}  // namespace
}  // namespace qelvan
