#include "compat/font_gasp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/mapped_file.h"

namespace qelvan {
namespace {

void put16(std::string& out, std::uint32_t value) {
    out += char(value >> 8);
    out += char(value & 0xFF);
}

void put32(std::string& out, std::uint32_t value) {
    put16(out, value >> 16);
    put16(out, value & 0xFFFF);
}

// A font file of one table directory holding a "glyf" entry and, when `ranges` is given, a
// "gasp" table with those (upper size, behaviour) ranges; as a collection when asked.
std::string font(const std::optional<std::vector<std::pair<int, int>>>& ranges, bool collection = false) {
    std::string gasp;
    if (ranges) {
        put16(gasp, 1);
        put16(gasp, std::uint32_t(ranges->size()));
        for (auto [upper, behaviour] : *ranges) {
            put16(gasp, upper);
            put16(gasp, behaviour);
        }
    }
    const std::uint32_t header = collection ? 16 : 0;
    const std::uint32_t tables = ranges ? 2 : 1;
    const std::uint32_t data = header + 12 + 16 * tables;
    std::string out;
    if (collection) {
        out += "ttcf";
        put32(out, 0x00010000);
        put32(out, 1);
        put32(out, header);
    }
    put32(out, 0x00010000);
    put16(out, tables);
    put16(out, 0);
    put16(out, 0);
    put16(out, 0);
    out += "glyf";
    put32(out, 0);
    put32(out, data);
    put32(out, 0);
    if (ranges) {
        out += "gasp";
        put32(out, 0);
        put32(out, data);
        put32(out, std::uint32_t(gasp.size()));
    }
    return out + gasp;
}

TEST(FontGasp, FindsGrayscaleWithheldWithinTheSizesAsked) {
    // WenQuanYi Zen Hei's own table: grayscale up to 8, grid-fitting only from 9 to 16.
    const std::vector<std::pair<int, int>> zenHei = {{8, 2}, {16, 1}, {65535, 3}};
    struct Case {
        const char* name;
        std::string bytes;
        int smallest, largest;
        bool expected;
    };
    const std::vector<Case> cases = {
        {"UI sizes inside the monochrome range", font(zenHei), 12, 32, true},
        {"from a collection", font(zenHei, true), 12, 32, true},
        {"only sizes with grayscale", font(zenHei), 17, 40, false},
        {"the range's lower edge", font(zenHei), 1, 9, true},
        {"below the range", font(zenHei), 1, 8, false},
        {"grayscale everywhere", font(std::vector<std::pair<int, int>>{{65535, 3}}), 1, 100, false},
        {"no table", font(std::nullopt), 1, 100, false},
        {"an empty table", font(std::vector<std::pair<int, int>>{}), 1, 100, false},
        {"too short for a directory", std::string("\0\1\0\0", 4), 1, 100, false},
    };
    for (const auto& c : cases) EXPECT_EQ(FontGasp::withholdsGrayscale(c.bytes, c.smallest, c.largest), c.expected) << c.name;
}

TEST(FontGasp, ReadsNothingOutsideTheFile) {
    std::string whole = font(std::vector<std::pair<int, int>>{{8, 2}, {16, 1}, {65535, 3}});
    // Every truncation of a valid file, and a table that claims more ranges than it holds.
    for (std::size_t length = 0; length < whole.size(); ++length)
        EXPECT_FALSE(FontGasp::withholdsGrayscale(std::string_view(whole).substr(0, length), 12, 32)) << length;
    std::string lying = whole;
    lying[lying.size() - 13] = char(0x7F);  // the range count's low byte: 127 ranges in 12 bytes
    EXPECT_FALSE(FontGasp::withholdsGrayscale(lying, 12, 32));
}

// The fonts scripts/setup installs: WenQuanYi Zen Hei withholds grayscale at UI sizes, Noto Sans
// CJK SC has no table at all.
TEST(FontGasp, TheInstalledChineseFonts) {
    EXPECT_TRUE(FontGasp::withholdsGrayscale(MappedFile::open("/usr/share/fonts/truetype/wqy/wqy-zenhei.ttc").bytes(), 12, 32));
    EXPECT_FALSE(FontGasp::withholdsGrayscale(
        MappedFile::open("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc").bytes(), 12, 32));
}

}  // namespace
}  // namespace qelvan
