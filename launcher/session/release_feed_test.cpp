/*
 * Tests how release feeds are read, searched and extended. Feed texts are put together from JSON
 * fragments, parsed, and compared with the expected items or with the code of the error thrown.
 * Feeds built by adding a release are parsed again before they are compared, so those checks do
 * not depend on how the JSON is laid out.
 */
#include "session/release_feed.h"

#include <gtest/gtest.h>

#include <map>

#include "session/update_error.h"

namespace qelvan {
namespace {

const std::string kSignature(88, 'A');  // 64 zero bytes in Base64, with "=="
// 86 letters and "==" make 88 characters, 22 groups of four: 21 groups give 63 bytes and the
// padded last one gives 1, together the 64 bytes of an Ed25519 signature.
std::string signature() { return kSignature.substr(0, 86) + "=="; }

// `extra` goes in right after the last member, so it must bring its own leading comma. Nothing is
// escaped: the arguments must already be valid inside JSON.
std::string item(const std::string& version, const std::string& extra = "") {
    return R"({"version":")" + version + R"(","url":"https://u.example/QelvanStudio-)" + version +
           R"(.tar.xz","length":1234,"ed25519":")" + signature() + "\"" + extra + "}";
}

TEST(ReleaseFeed, ReadsItemsAndPicksTheNewestWhateverTheirOrder) {
    // The older release comes first, and the second item carries a member `extra` that the parser
    // has to tolerate.
    auto items = ReleaseFeed::parse(R"({"items":[)" + item("1.9", R"(,"notes":"旧版")") + "," +
                                    item("1.10", R"(,"notes":"新版","extra":[1,2])") + "]}");
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].notes, "旧版");
    EXPECT_EQ(items[1].url, "https://u.example/QelvanStudio-1.10.tar.xz");
    EXPECT_EQ(items[1].length, 1234u);
    // Versions compare by number, part by part: 10 is above 9, whereas a comparison as text would
    // put "1.9" after "1.10".
    EXPECT_EQ(ReleaseFeed::newest(items).version, "1.10");
    // Notes may be left out.
    EXPECT_EQ(ReleaseFeed::parse(R"({"items":[)" + item("2") + "]}")[0].notes, "");
}

// Three kinds of refusal are told apart: text that is no feed at all, a feed with an empty list,
// and a list with a bad item.
TEST(ReleaseFeed, RefusesWhatIsNotAFeedOrHasABadItem) {
    struct Case {
        const char* name;
        std::string text;
        UpdateError::Code code;
    };
    // A feed of one item with `member` set to the JSON text `value`.
    auto with = [](const std::string& member, const std::string& value) {
        // The defaults form a valid item, so a case built on them has just the one fault it names.
        // Values are raw JSON: a string brings its own quotes, and "1.1" passed without them is a
        // number.
        std::map<std::string, std::string> members = {{"version", "\"1.1\""},
                                                      {"url", "\"https://u.example/a.tar.xz\""},
                                                      {"length", "1234"},
                                                      {"ed25519", "\"" + signature() + "\""}};
        members[member] = value;
        std::string text;
        // The comma goes before every member but the first, which finds `text` still empty.
        for (const auto& [name, json] : members) text += (text.empty() ? "" : ",") + ("\"" + name + "\":" + json);
        return R"({"items":[{)" + text + "}]}";
    };
    // The two signature cases fail for different reasons: 84 letters are valid Base64 but give 21
    // × 3 = 63 bytes, while 86 asterisks and "==" have the right length of 88 but lie outside the
    // alphabet.
    const std::vector<Case> cases = {
        {"not JSON", "<?xml version=\"1.0\"?><rss/>", UpdateError::Code::feedUnreadable},
        {"cut short", R"({"items":[)", UpdateError::Code::feedUnreadable},
        {"a list", "[]", UpdateError::Code::feedUnreadable},
        {"no items", "{}", UpdateError::Code::feedUnreadable},
        {"empty items", R"({"items":[]})", UpdateError::Code::feedEmpty},
        {"item not an object", R"({"items":["1.1"]})", UpdateError::Code::feedMalformed},
        {"version a number", with("version", "1.1"), UpdateError::Code::feedMalformed},
        {"version with a suffix", with("version", "\"1.1-beta\""), UpdateError::Code::feedMalformed},
        {"http url", with("url", "\"http://u.example/a.tar.xz\""), UpdateError::Code::feedMalformed},
        {"negative length", with("length", "-5"), UpdateError::Code::feedMalformed},
        {"zero length", with("length", "0"), UpdateError::Code::feedMalformed},
        {"length as text", with("length", "\"1234\""), UpdateError::Code::feedMalformed},
        {"signature of 63 bytes", with("ed25519", "\"" + std::string(84, 'A') + "\""), UpdateError::Code::feedMalformed},
        {"signature not Base64", with("ed25519", "\"" + std::string(86, '*') + "==\""), UpdateError::Code::feedMalformed},
        {"notes a number", R"({"items":[)" + item("1.1", R"(,"notes":5)") + "]}", UpdateError::Code::feedMalformed},
    };
    for (const auto& c : cases) {
        try {
            ReleaseFeed::parse(c.text);
            // Records the failure and goes on, so the remaining rows are still tried.
            ADD_FAILURE() << c.name << " was accepted: " << c.text;
        } catch (const Error& error) {
            EXPECT_TRUE(UpdateError::is(error, c.code)) << c.name << ": " << error.debugDescription();
        }
    }
}

TEST(ReleaseFeed, AddingAReleaseKeepsOlderOnesNewestFirst) {
    ReleaseItem release{"1.10", "https://u.example/QelvanStudio-1.10.tar.xz", 99, signature(), "第二版"};
    // An absent feed stands for the first release ever published.
    const std::string first = ReleaseFeed::adding(std::nullopt, release);
    EXPECT_EQ(ReleaseFeed::parse(first), std::vector<ReleaseItem>{release});

    ReleaseItem older{"1.9", "https://u.example/QelvanStudio-1.9.tar.xz", 42, signature(), ""};
    ReleaseItem newer{"2.0", "https://u.example/QelvanStudio-2.0.tar.xz", 7, signature(), "第三版"};
    // The older release is added after 1.10 and still ends up last: the order follows the
    // versions, not the order of adding.
    const std::string three = ReleaseFeed::adding(ReleaseFeed::adding(first, older), newer);
    EXPECT_EQ(ReleaseFeed::parse(three), (std::vector<ReleaseItem>{newer, release, older}));
    // The same version again replaces its item.
    release.length = 100;
    // Still three items, with length 100 in place of 99.
    EXPECT_EQ(ReleaseFeed::parse(ReleaseFeed::adding(three, release)), (std::vector<ReleaseItem>{newer, release, older}));
    // A feed that lists nothing yet is a place to start; a broken one is not overwritten.
    EXPECT_EQ(ReleaseFeed::parse(ReleaseFeed::adding(R"({"items":[]})", older)), std::vector<ReleaseItem>{older});
    EXPECT_THROW(ReleaseFeed::adding(std::string("not json"), older), Error);
}

}  // namespace
}  // namespace qelvan
