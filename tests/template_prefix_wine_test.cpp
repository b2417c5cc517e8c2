// Also run on its own before every test of the engine or the display (a CTest fixture), so the
// one slow wineboot never counts against another test's time limit.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan::testing {
namespace {

TEST(TemplatePrefix, IsMadeOnceForEveryTest) {
    const fs::path prefix = templatePrefix();
    EXPECT_TRUE(fs::exists(prefix / "system.reg"));
    EXPECT_TRUE(fs::exists(prefix / "drive_c/windows/system32"));
    EXPECT_EQ(templatePrefix(), prefix);
}

}  // namespace
}  // namespace qelvan::testing
