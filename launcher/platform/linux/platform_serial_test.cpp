/*
 * Checks that reading a serial strips the line end and that an empty source stays distinct from an
 * unreadable one: the first gives an empty string, the second no value.
 */
#include "platform/platform_serial.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan {
namespace {

using qelvan::testing::TempDir;
using qelvan::testing::writeText;

TEST(PlatformSerial, ReadsTheSourceWithoutItsLineEnd) {
    TempDir dir;
    writeText(dir / "serial", "PF2ABCDE\n");
    EXPECT_EQ(platformSerial::read(dir / "serial"), "PF2ABCDE");
    writeText(dir / "empty", "");
    EXPECT_EQ(platformSerial::read(dir / "empty"), "");
}

TEST(PlatformSerial, IsAbsentWhenTheSourceCannotBeRead) {
    TempDir dir;
    EXPECT_EQ(platformSerial::read(dir / "missing"), std::nullopt);
    // A directory can be opened for reading, but read then fails with EISDIR, so this covers a
    // failure after a successful open.
    EXPECT_EQ(platformSerial::read(dir.path()), std::nullopt);
}

TEST(PlatformSerial, DefaultSourceIsTheFirmwareTable) {
    EXPECT_EQ(platformSerial::defaultSource(), "/sys/class/dmi/id/product_serial");
}

}  // namespace
}  // namespace qelvan
