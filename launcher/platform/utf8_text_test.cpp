#include "platform/utf8_text.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

TEST(Utf8Text, RepairsEachMaximalIllFormedPart) {
    const std::string r = "\xEF\xBF\xBD";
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

}  // namespace
}  // namespace qelvan
