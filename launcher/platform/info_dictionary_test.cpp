/*
 * Checks what parse accepts and refuses, and how the typed lookups answer. XML and binary lists
 * must give the same kinds of answers, while truncated text, stray bytes, a root that is not a
 * dictionary and a key holding a zero character must all end in the one configuration error. The
 * refusal tests feed raw byte strings, so those that contain zero bytes are built with an explicit
 * length.
 */
#include "platform/info_dictionary.h"

#include <plist/plist.h>

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/test_bundle.h"

namespace qelvan {
namespace {

TEST(InfoDictionary, ReadsXmlAndKeepsTypes) {
    auto info = InfoDictionary::parse(testing::infoPlist(
        "<key>Name</key><string>Pro</string><key>On</key><true/><key>Off</key><false/>"
        "<key>Text</key><string>true</string><key>Number</key><integer>3</integer>"
        "<key>List</key><array><string>x</string></array>"));
    EXPECT_EQ(info.string("Name"), "Pro");
    EXPECT_TRUE(info.isTrue("On"));
    EXPECT_FALSE(info.isTrue("Off"));
    EXPECT_FALSE(info.isTrue("Text"));  // a string "true" is not the boolean
    // EXPECT_FALSE on an optional tests absence, not emptiness: an integer, a list and a missing
    // key are indistinguishable to a caller of string().
    EXPECT_FALSE(info.string("Number"));
    EXPECT_FALSE(info.string("List"));
    EXPECT_FALSE(info.string("Missing"));
}

TEST(InfoDictionary, ReadsBinaryPropertyLists) {
    plist_t root = plist_new_dict();
    // The dictionary takes ownership of the nodes put into it, so the one plist_free(root) below
    // releases them all.
    plist_dict_set_item(root, "QelvanStudioEditionName", plist_new_string("Pro"));
    plist_dict_set_item(root, "QelvanStudioTrimWineMono", plist_new_bool(1));
    char* data = nullptr;
    uint32_t length = 0;
    plist_to_bin(root, &data, &length);
    std::string bytes(data, length);
    free(data);
    plist_free(root);
    // A fatal check: without a binary list the lookups below would not exercise the binary format
    // at all.
    ASSERT_EQ(bytes.substr(0, 6), "bplist");
    auto info = InfoDictionary::parse(bytes);
    EXPECT_EQ(info.string("QelvanStudioEditionName"), "Pro");
    EXPECT_TRUE(info.isTrue("QelvanStudioTrimWineMono"));
}

TEST(InfoDictionary, RejectsWhatIsNotADictionary) {
    for (std::string bytes : {std::string("<plist><dict><key>a</key>"), std::string("\x00\xff garbage\x01", 12),
                              std::string("bplist00\x01\x02"), testing::infoPlist("").substr(0, 40),
                              std::string("<?xml version=\"1.0\"?><plist><array/></plist>")}) {
        try {
            InfoDictionary::parse(bytes);
            // Reached only when parse returns normally; the failure is recorded and the loop goes
            // on to the next input.
            ADD_FAILURE() << "accepted: " << bytes;
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), "应用配置无效：Info.plist");
        }
    }
}

TEST(InfoDictionary, AKeyHoldingAZeroCharacterIsAConfigurationError) {
    // {"\u00e9\x00": True} as a binary list: the key is UTF-16 with U+0000 in it, which the
    // property-list library would abort on while walking the dictionary.
    const std::string utf16Key("bplist00\xd1\x01\x02\x62\x00\xe9\x00\x00\x09\x08\x0b\x10\x00\x00\x00\x00\x00"
                               "\x00\x01\x01\x00\x00\x00\x00\x00\x00\x00\x03\x00\x00\x00\x00\x00\x00\x00\x00"
                               "\x00\x00\x00\x00\x00\x00\x00\x11",
                               52);
    // The same with an ASCII key "a\0b".
    std::string asciiKey = utf16Key;
    asciiKey.replace(11, 5, "\x53\x61\x00\x62\x09");
    for (const std::string& bytes : {utf16Key, asciiKey}) {
        try {
            InfoDictionary::parse(bytes);
            ADD_FAILURE() << "accepted";
        } catch (const Error& error) {
            EXPECT_EQ(error.description(), "应用配置无效：Info.plist");
        }
    }
}

}  // namespace
}  // namespace qelvan
