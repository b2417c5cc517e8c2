/*
 * Pins the digest text to known SHA-256 values and the JSON text to exact strings, including
 * member order and indentation.
 */
#include "core/managed_files.h"

#include <gtest/gtest.h>

namespace qelvan::managed {

TEST(DigestText, IsLowerCaseHexOfSha256) {
    EXPECT_EQ(digestText(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(digestText("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(JsonRecords, EncodeWithSortedMembers) {
    // Given as schema, b, a and expected back as a, b, schema; {1, 2} becomes an array because its
    // items are not key and value pairs.
    nlohmann::json record = {{"schema", 1}, {"b", true}, {"a", {1, 2}}};
    EXPECT_EQ(encodeCompact(record), R"({"a":[1,2],"b":true,"schema":1})");
    EXPECT_EQ(encodePretty({{"z", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"z\": 1\n}");
}

}  // namespace qelvan::managed
