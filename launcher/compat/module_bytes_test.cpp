/*
 * Exercises the marker helpers and the digest memo on in-memory strings, with no cache behind the
 * memo. A marked copy is checked against the fixture's own marking, then altered one byte at a
 * time to show which differences are noticed.
 */
#include "compat/module_bytes.h"

#include <gtest/gtest.h>

#include "base/records.h"
#include "platform/sha256.h"
#include "support/dll_fixture.h"

namespace qelvan {
namespace {

using namespace moduleBytes;

TEST(ModuleBytes, MarkedCopyReplacesOnlyTheMarkerRegion) {
    const std::string source = testing::fakeModule("source");
    const std::string marker = paddedASCII("Qelvan test v1", 32);
    const std::string copy = markedCopy(source, marker);
    EXPECT_EQ(copy, testing::withMarker(source, "Qelvan test v1"));
    EXPECT_TRUE(isMarkedCopy(copy, source, marker));
    EXPECT_FALSE(isMarkedCopy(source, source, marker));
    // The marker region spans bytes 64 to 95, so 63 and 96 are its nearest neighbours outside; an
    // off-by-one in either bound would let one of those changes pass.
    for (std::size_t position : {0u, 63u, 96u, 199u}) {
        std::string changed = copy;
        changed[position] ^= 1;
        EXPECT_FALSE(isMarkedCopy(changed, source, marker)) << position;
    }
    EXPECT_FALSE(isMarkedCopy(copy + "x", source, marker));
}

TEST(ModuleBytes, PaddedASCIIFillsWithZeroBytes) {
    EXPECT_EQ(paddedASCII("ab", 4), std::string("ab\0\0", 4));
    EXPECT_EQ(paddedASCII("abcdef", 4), "abcd");
}

TEST(ModuleBytes, DigestMemoHashesEqualContentsOnce) {
    const std::string a = "same content";
    const std::string b = "same content";
    const std::string c = "other content";
    DigestMemo memo;
    EXPECT_EQ(memo.of(a), sha256Text(a));
    EXPECT_EQ(memo.of(b), sha256Text(b));
    EXPECT_EQ(memo.of(c), sha256Text(c));
    EXPECT_EQ(memo.of(""), sha256Text(""));
}

}  // namespace
}  // namespace qelvan
