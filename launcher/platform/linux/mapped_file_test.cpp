/*
 * Checks that a mapped file shows exactly the bytes on disk, hands its mapping over on a move, and
 * copes with an empty and a missing file.
 */
#include "platform/mapped_file.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using qelvan::testing::TempDir;
using qelvan::testing::writeText;

TEST(MappedFile, HoldsTheWholeFile) {
    TempDir dir;
    std::string contents(300000, '\0');
    // Since 13 is odd, the pattern repeats only after 256 bytes. The size is no multiple of 4096,
    // so the end of the file falls inside a page of that size.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 13);
    writeText(dir / "file", contents);
    MappedFile file = MappedFile::open(dir / "file");
    EXPECT_EQ(file.bytes(), contents);
    const char* address = file.bytes().data();
    MappedFile moved = std::move(file);
    EXPECT_EQ(moved.bytes().data(), address);
    EXPECT_TRUE(file.bytes().empty());
}

// mmap refuses a length of 0, so open returns an object without a mapping here.
TEST(MappedFile, EmptyFileHasNoBytes) {
    TempDir dir;
    writeText(dir / "empty", "");
    EXPECT_TRUE(MappedFile::open(dir / "empty").bytes().empty());
}

TEST(MappedFile, MissingFileIsAPosixError) {
    TempDir dir;
    try {
        MappedFile::open(dir / "missing");
        FAIL() << "expected an error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT));
    }
}

}  // namespace
}  // namespace qelvan
