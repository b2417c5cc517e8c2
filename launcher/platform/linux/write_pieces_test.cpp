/*
 * Exercises files::writePiecesAtomically in a temporary directory: content and mode of a new file,
 * replacement of an existing one, and two failures that must surface as Error in the posix domain.
 * Counting directory entries afterwards shows whether a temporary file stayed behind.
 */
#include "platform/linux/posix_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

TEST(WritePiecesAtomically, WritesThePiecesInOrder) {
    testing::TempDir dir;
    // More pieces than one scattered write takes, some of them empty.
    std::vector<std::string> storage;
    std::string expected;
    for (int i = 0; i < 3 * IOV_MAX; ++i) {
        // Indices 0, 7, 14 and so on give empty pieces, the very first included; the others give
        // "1,", "2,", so a lost or swapped piece changes the text.
        storage.push_back(i % 7 == 0 ? std::string() : std::to_string(i) + ",");
        expected += storage.back();
    }
    // Taken only once storage is complete: growing the vector could move its strings and leave the
    // views dangling.
    std::vector<std::string_view> pieces(storage.begin(), storage.end());
    files::writePiecesAtomically(dir / "out", pieces, 0640);
    EXPECT_EQ(testing::readText(dir / "out"), expected);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "out").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Replacing keeps nothing of the old file and leaves no temporary file beside it.
    std::string_view shorter = "x";
    files::writePiecesAtomically(dir / "out", std::span(&shorter, 1));
    EXPECT_EQ(testing::readText(dir / "out"), "x");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(WritePiecesAtomically, FailsWithoutLeavingAnything) {
    testing::TempDir dir;
    fs::create_directory(dir / "occupied");
    std::string_view piece = "data";
    try {
        files::writePiecesAtomically(dir / "occupied", std::span(&piece, 1));
        ADD_FAILURE() << "a directory was replaced";
    } catch (const Error& error) {
        EXPECT_EQ(error.domain(), domains::posix);
    }
    EXPECT_TRUE(fs::is_directory(dir / "occupied"));
    // The one entry is `occupied` itself.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    try {
        files::writePiecesAtomically(dir / "missing" / "file", std::span(&piece, 1));
        ADD_FAILURE() << "wrote into a missing directory";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::posix, ENOENT));
    }
}

}  // namespace
}  // namespace qelvan
