#include "base/records.h"

#include <gtest/gtest.h>

namespace qelvan::records {

TEST(JsonRecords, EncodeWithSortedMembers) {
    nlohmann::json record = {{"schema", 1}, {"b", true}, {"a", {1, 2}}};
    EXPECT_EQ(encodeCompact(record), R"({"a":[1,2],"b":true,"schema":1})");
    EXPECT_EQ(encodePretty({{"z", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"z\": 1\n}");
}

TEST(JsonRecords, SyntaxErrorIsTheUnreadableRecordError) {
    try {
        decode("{", "state.json");
        FAIL() << "no error";
    } catch (const Error& error) {
        EXPECT_TRUE(error.is(domains::json, 4864));
        EXPECT_EQ(error.description(), "无法读取数据“state.json”，因为它的格式不正确。");
    }
}

}  // namespace qelvan::records
