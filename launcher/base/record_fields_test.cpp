/*
 * Checks the record readers on small JSON samples: first values that must be read, then input that
 * must be refused with one common error.
 */
#include "base/record_fields.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/dll_fixture.h"

namespace qelvan {
namespace {

using namespace recordFields;

TEST(RecordFields, ReadDeclaredMembersAndIgnoreOthers) {
    // The record is a named object because member() returns references into it. The "extra" member
    // is there to show that undeclared members do no harm.
    const Json record = Json::parse(R"({"schema":1,"flag":true,"list":["a"],"map":{"k":"v"},"extra":0})");
    EXPECT_EQ(integer(member(record, "schema", "r"), "r"), 1);
    EXPECT_TRUE(boolean(member(record, "flag", "r"), "r"));
    EXPECT_EQ(textList(member(record, "list", "r"), "r"), std::vector<std::string>{"a"});
    EXPECT_EQ(textMap(member(record, "map", "r"), "r"), (std::map<std::string, std::string>{{"k", "v"}}));
    // The parser keeps 2.0 as a floating-point number, so this goes through the whole-number
    // branch.
    EXPECT_EQ(integer(Json::parse("2.0"), "r"), 2);
}

TEST(RecordFields, MissingOrMistypedMembersMakeTheRecordUnreadable) {
    // Each read fails at a different check: an absent member, a record that is not an object, a
    // quoted number, a fraction, and wrong types directly or inside a container.
    const std::vector<std::function<void()>> reads = {
        [] { member(Json::parse("{}"), "schema", "state.json"); },
        [] { member(Json::parse("[]"), "schema", "state.json"); },
        [] { integer(Json::parse("\"1\""), "state.json"); },
        [] { integer(Json::parse("1.5"), "state.json"); },
        [] { boolean(Json::parse("1"), "state.json"); },
        [] { textList(Json::parse("[1]"), "state.json"); },
        [] { booleanMap(Json::parse(R"({"a":"true"})"), "state.json"); },
        [] { textListMap(Json::parse(R"({"a":"b"})"), "state.json"); },
    };
    for (std::size_t i = 0; i < reads.size(); ++i) {
        const Error error = testing::errorOf(reads[i]);
        // The index is printed on failure because the lambdas carry no names.
        EXPECT_EQ(error.domain(), "QelvanStudio.JSON") << i;
        // The full sentence is compared, so the file name passed as `what` must reach it even from
        // nested elements.
        EXPECT_EQ(error.description(), "无法读取数据“state.json”，因为它的格式不正确。") << i;
    }
}

}  // namespace
}  // namespace qelvan
