#include "compat/host_display_fonts.h"

#include <gtest/gtest.h>

#include "platform/fontconfig_catalogue.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

std::string be32(std::uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string be16(std::uint16_t v) { return {char(v >> 8), char(v)}; }

// An sfnt header with the given table tags (records zero apart from the tags).
std::string sfnt(const std::vector<std::string>& tags, std::uint16_t claimedCount = 0) {
    std::string bytes = be32(0x00010000) + be16(claimedCount ? claimedCount : std::uint16_t(tags.size())) +
                        std::string(6, '\0');
    for (const auto& tag : tags) bytes += tag + std::string(12, '\0');
    return bytes;
}

TEST(HasReadableOutline, AcceptsOutlineTablesOnly) {
    struct Case {
        const char* name;
        std::string bytes;
        bool expected;
    };
    std::string collection = "ttcf" + be32(0x00010000) + be32(1) + be32(16) + sfnt({"CFF "});
    std::string emptyCollection = "ttcf" + be32(0x00010000) + be32(0) + be32(16) + sfnt({"glyf"});
    std::string farCollection = "ttcf" + be32(0x00010000) + be32(1) + be32(0xFFFFFFF0) + sfnt({"glyf"});
    const std::vector<Case> cases = {
        {"11 bytes", std::string(11, '\0'), false},
        {"truetype", sfnt({"cmap", "glyf", "head"}), true},
        {"cff", sfnt({"CFF "}), true},
        {"cff2", sfnt({"CFF2"}), true},
        {"bitmap only", sfnt({"EBDT", "EBLC", "cmap"}), false},
        {"zero tables", sfnt({}), false},
        {"count claims more than the file holds", sfnt({"glyf"}, 2), false},
        {"non-ascii tag skipped", sfnt({"\xffgly", "glyf"}), true},
        {"collection with CFF", collection, true},
        {"collection of no fonts", emptyCollection, false},
        {"collection offset past the end", farCollection, false},
        {"collection shorter than 16", "ttcf" + std::string(8, '\0'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(HostDisplayFonts::hasReadableOutline(c.bytes), c.expected) << c.name;
}

TEST(HasReadableOutline, NeverReadsPastItsInput) {
    // Every prefix of a valid font and a spread of hostile headers; run under a sanitizer or
    // valgrind this shows any read past the end. The outline table comes last, so only the
    // whole font has one.
    std::string font = "ttcf" + be32(0x00010000) + be32(1) + be32(16) + sfnt({"cmap", "head", "glyf"});
    for (std::size_t n = 0; n <= font.size(); ++n) {
        std::string exact = font.substr(0, n);
        EXPECT_EQ(HostDisplayFonts::hasReadableOutline(std::string_view(exact.data(), exact.size())),
                  n == font.size())
            << n << " of " << font.size() << " bytes";
    }
    std::uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(12 + (i % 64), '\0');
        for (auto& b : bytes) b = char((seed = seed * 1103515245u + 12345u) >> 16);
        if (i % 3 == 0) bytes.replace(0, 4, "ttcf");
        HostDisplayFonts::hasReadableOutline(bytes);
    }
}

// A catalogue of named fonts; anything else comes back as the substitute.
class FakeCatalogue : public FontCatalogue {
public:
    struct Entry {
        std::string postScriptName;
        bool glyphs;
        std::optional<fs::path> file;
    };
    std::vector<Entry> fonts;
    Entry substitute{"Fallback-Regular", true, std::nullopt};

    std::unique_ptr<Font> fontNamed(const std::string& name) const override {
        for (const auto& entry : fonts)
            if (entry.postScriptName == name) return std::make_unique<FakeFont>(entry);
        return std::make_unique<FakeFont>(substitute);
    }

private:
    struct FakeFont : Font {
        explicit FakeFont(Entry e) : entry(std::move(e)) {}
        Entry entry;
        std::string postScriptName() const override { return entry.postScriptName; }
        std::optional<std::vector<unsigned>> glyphs(const std::u16string& units) const override {
            return std::vector<unsigned>(units.size(), entry.glyphs ? 7u : 0u);
        }
        std::optional<fs::path> fileLocation() const override { return entry.file; }
    };
};

TEST(HostDisplayFonts, TakesTheFirstUsableCandidate) {
    testing::TempDir dir;
    testing::writeText(dir / "heiti.ttf", sfnt({"glyf"}));
    testing::writeText(dir / "bitmap.ttf", sfnt({"EBDT"}));
    FakeCatalogue catalogue;
    catalogue.fonts = {{"PingFangSC-Regular", false, dir / "heiti.ttf"},   // no glyphs for 帮助
                       {"STHeitiSC-Light", true, dir / "heiti.ttf"},
                       {"ArialUnicodeMS", true, dir / "bitmap.ttf"}};
    HostDisplayFonts fonts(catalogue);
    EXPECT_EQ(fonts.chineseFamily(), "Heiti SC");
    EXPECT_EQ(fonts.filename("Heiti SC"), "heiti.ttf");
    EXPECT_EQ(fonts.filename("PingFang SC"), "heiti.ttf");  // no re-check of glyphs
    EXPECT_EQ(fonts.filename("Microsoft YaHei"), std::nullopt);

    catalogue.fonts = {{"STHeitiSC-Light", true, dir / "bitmap.ttf"}, {"ArialUnicodeMS", true, dir / "missing.ttf"}};
    EXPECT_EQ(fonts.chineseFamily(), std::nullopt);
    EXPECT_EQ(fonts.filename("PingFang SC"), std::nullopt);  // the substitute has no file

    // A substitute that would pass every other test is still not the font asked for.
    catalogue.fonts = {};
    catalogue.substitute = {"Fallback-Regular", true, dir / "heiti.ttf"};
    EXPECT_EQ(fonts.chineseFamily(), std::nullopt);
}

TEST(HostDisplayFonts, FindsTheTestsCjkFontThroughFontconfig) {
    // The tests' own configuration: WenQuanYi Zen Hei and nothing else, so the answer is the
    // same on a machine with other CJK families earlier in the candidates.
    FontconfigCatalogue catalogue(testing::testFontconfigFile());
    // Not there: fontconfig hands back a substitute under its own name.
    auto substitute = catalogue.fontNamed("PingFangSC-Regular");
    ASSERT_TRUE(substitute);
    EXPECT_NE(substitute->postScriptName(), "PingFangSC-Regular");

    HostDisplayFonts fonts(catalogue);
    EXPECT_EQ(fonts.chineseFamily(), "WenQuanYi Zen Hei");
    EXPECT_EQ(fonts.filename("WenQuanYi Zen Hei"), "wqy-zenhei.ttc");
}

}  // namespace
}  // namespace qelvan
