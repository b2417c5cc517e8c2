/*
 * Pins the UTF-8 helpers to exact results, mostly through tables of input and expected output.
 * Ill-formed input is spelled as byte escapes, and the table loops print the row's text or label
 * when it fails.
 */
#include "platform/utf8_text.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

TEST(Utf8Text, RepairsEachMaximalIllFormedPart) {
    const std::string r = "\xEF\xBF\xBD";
    // The number of U+FFFD shows where each ill-formed part ends. F0 9F 98 is a good start cut
    // short and gives one; F4 90 80 80 fails at its second byte, so the lead and three stray
    // continuation bytes give four.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"C:\\windows\\system32\\services.exe", "C:\\windows\\system32\\services.exe"},
        {"显示 ü 𝄞", "显示 ü 𝄞"},
        {"caf\xE9", "caf" + r},
        {"\xFF\xFE", r + r},
        {"\xE4\xB8", r},                   // a truncated sequence is one part
        {"\xE4\xB8x", r + "x"},
        {"\xE0\x80\x80", r + r + r},       // overlong: the second byte is already wrong
        {"\xED\xA0\x80", r + r + r},       // a surrogate
        {"\xC0\xAF", r + r},
        {"a\xF4\x90\x80\x80z", "a" + r + r + r + r + "z"},
        {"\xF0\x9F\x98", r},
        {"\x80x", r + "x"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(utf8::repaired(input), expected) << input;
}

TEST(UnicodeText, ValidatesWellFormedSequencesOnly) {
    struct Row {
        const char* label;
        std::string bytes;
        bool valid;
    };
    // The ascii row, 23 bytes long, is the one that passes the eight-byte skip: two words, then
    // seven single bytes.
    const Row rows[] = {
        {"ascii", "WINE REGISTRY Version 2", true},
        {"chinese", "苹方-简", true},
        {"four bytes", "\xF0\x9F\x98\x80", true},
        {"lone continuation", "a\x80", false},
        {"overlong slash", "\xC0\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"truncated", "\xE8\x8B", false},
        {"latin-1", "caf\xE9", false},
    };
    for (const Row& row : rows) EXPECT_EQ(utf8::isValid(row.bytes), row.valid) << row.label;
}

TEST(UnicodeText, ConvertsToAndFromUTF16) {
    EXPECT_EQ(utf8::toUTF16("a苹\xF0\x9F\x98\x80"), (std::u16string{u'a', 0x82F9, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf8::fromUTF16(u"a\x82F9"), "a苹");
    // Only the unpaired high surrogate is replaced and the "a" after it survives. The expected
    // literal is split because "a" would otherwise be read as another hex digit of the escape.
    EXPECT_EQ(utf8::fromUTF16(std::u16string{0xD83D, u'a'}), "\xEF\xBF\xBD" "a");
    EXPECT_EQ(utf8::toUTF16("a\xFF"), (std::u16string{u'a', 0xFFFD}));
}

TEST(UnicodeText, LowerCasesWithTheFullUnicodeMapping) {
    struct Row {
        const char* input;
        const char* lower;
    };
    const Row rows[] = {
        {"Software\\\\Wine", "software\\\\wine"},
        {"ÄÖÜ", "äöü"},
        {"ΑΒΓ ΣΩ", "αβγ σω"},
        {"ПРИВЕТ Мир", "привет мир"},
        {"İ", "i\xCC\x87"},           // one code point becomes two
        {"\xE2\x84\xAA", "k"},        // KELVIN SIGN lower-cases to ASCII
        {"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // DESERET, outside the BMP
        {"苹方", "苹方"},
        {"A\xFFZ", "a\xFFz"},         // ill-formed bytes are kept
    };
    for (const Row& row : rows) EXPECT_EQ(utf8::lowercased(row.input), row.lower) << row.input;
}

}  // namespace
}  // namespace qelvan
