/*
 * Checks the registry text functions on small literal texts, comparing whole results so that an
 * unintended change to a neighbouring line shows up. Lookup and replacement come first, then byte
 * lists, window fonts, font links, escaping and section headers. Tables of labelled rows cover the
 * edge cases, and the label is printed when a row fails. The font tests build their input with
 * fontRecord and hexEntry, which produce a binary record and its registry spelling independently
 * of the code under test.
 */
#include "compat/wine_registry_text.h"

#include <gtest/gtest.h>

#include "base/error.h"

namespace qelvan {
namespace {

namespace W = WineRegistryText;

// The file name is the same for every target because the functions under test receive the text
// itself.
RegistryTarget target(const std::string& section, const std::string& name) {
    return {"user.reg", section, name};
}

// The path of the first section is the beginning of the second one's path, so a lookup that
// compared only prefixes would find "After" in the wrong section. The text also has a value before
// any header, a commented value and an entry of three lines.
const std::string sample =
    "WINE REGISTRY Version 2\n"
    ";; All keys relative to \\\\User\\\\S-1-5-21\n"
    "\n"
    "#arch=win64\n"
    "\"Orphan\"=\"before any header\"\n"
    "\n"
    "[Control Panel\\\\Desktop] 1797407054\n"
    "#time=1dd8d313f84d550\n"
    "\"ActiveWndTrackTimeout\"=dword:00000000\n"
    "\"LogPixels\"=dword:00000060\n"
    "@=\"default\"\n"
    "#\"Commented\"=\"no\"\n"
    "\n"
    "[Control Panel\\\\Desktop\\\\WindowMetrics] 1797407054\n"
    "#time=1dd8d313f84d140\n"
    "\"Blob\"=hex:01,02,\\\n"
    "  03,04,\\\n"
    "  05\n"
    "\"After\"=\"1\"\n"
    "\n";

TEST(WineRegistryText, FindsEntriesBySectionAndName) {
    struct Row {
        const char* label;
        RegistryTarget target;
        std::optional<std::string> entry;
    };
    // Backslashes are doubled twice here: once for C++ and once for the registry file, which
    // writes each separator as two. The last row has only one in the text and therefore must not
    // match.
    const Row rows[] = {
        {"plain", target("Control Panel\\\\Desktop", "LogPixels"), "\"LogPixels\"=dword:00000060"},
        {"section in other case, header with timestamp", target("control panel\\\\DESKTOP", "logpixels"),
         "\"LogPixels\"=dword:00000060"},
        {"default value", target("Control Panel\\\\Desktop", "@"), "@=\"default\""},
        {"three lines", target("Control Panel\\\\Desktop\\\\WindowMetrics", "Blob"),
         "\"Blob\"=hex:01,02,\\\n  03,04,\\\n  05"},
        {"comment line is not a value", target("Control Panel\\\\Desktop", "Commented"), std::nullopt},
        {"value of another section", target("Control Panel\\\\Desktop", "After"), std::nullopt},
        {"lines before the first header belong to no section", target("", "Orphan"), std::nullopt},
        {"missing section", target("Software\\\\Wine", "LogPixels"), std::nullopt},
        {"section path is compared in its written form", target("Control Panel\\Desktop", "LogPixels"),
         std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(W::entry(sample, row.target), row.entry) << row.label;
}

// Covers Latin, Greek and Cyrillic, which lower-casing limited to ASCII would leave unequal. The
// Greek section name has its sigma at the start, so the separate final form of that letter plays
// no part.
TEST(WineRegistryText, ComparesNonAsciiSectionsAndNamesWithoutCase) {
    const std::string text =
        "WINE REGISTRY Version 2\n"
        "[Software\\\\Äpfel\\\\ΣΟΦΙΑ\\\\Москва]\n"
        "\"Größe\"=\"1\"\n"
        "\"ΑΛΦΑ\"=\"2\"\n"
        "\"ДОМ\"=\"3\"\n";
    const std::string section = "software\\\\äpfel\\\\σοφια\\\\москва";
    EXPECT_EQ(W::entry(text, target(section, "GRÖSSE")), std::nullopt);  // no folding, only lower-casing
    EXPECT_EQ(W::entry(text, target(section, "größe")), "\"Größe\"=\"1\"");
    EXPECT_EQ(W::entry(text, target(section, "αλφα")), "\"ΑΛΦΑ\"=\"2\"");
    EXPECT_EQ(W::entry(text, target(section, "дом")), "\"ДОМ\"=\"3\"");
    // The lower-case name only finds the entry. The line written is the replacement exactly as
    // given, here with its upper-case name.
    EXPECT_EQ(W::replacing(text, target(section, "дом"), "\"ДОМ\"=\"4\""),
              "WINE REGISTRY Version 2\n"
              "[Software\\\\Äpfel\\\\ΣΟΦΙΑ\\\\Москва]\n"
              "\"Größe\"=\"1\"\n"
              "\"ΑΛΦΑ\"=\"2\"\n"
              "\"ДОМ\"=\"4\"\n");
}

TEST(WineRegistryText, NameEndsAtTheNextQuoteEvenAfterABackslash) {
    const std::string text = "[S]\n\"a\\\"b\"=\"x\"\n";
    // In the file the line reads "a\"b"="x". The name ends at the second quote, so it is a
    // followed by a backslash, and the rest is not taken as part of it.
    EXPECT_EQ(W::entry(text, target("S", "a\\")), "\"a\\\"b\"=\"x\"");
    EXPECT_EQ(W::entry(text, target("S", "a\"b")), std::nullopt);
}

TEST(WineRegistryText, DuplicateSections) {
    const std::string text =
        "[Dup] 1\n"
        "\"A\"=\"first\"\n"
        "\"A\"=\"again\"\n"
        "\n"
        "[Other]\n"
        "\"A\"=\"other\"\n"
        "[dup] 2\n"
        "\"A\"=\"second\"\n"
        "\"B\"=\"only here\"\n";
    EXPECT_EQ(W::entry(text, target("Dup", "A")), "\"A\"=\"first\"");
    // A value missing from the first section of that name is still found in a later one, with
    // another section in between.
    EXPECT_EQ(W::entry(text, target("Dup", "B")), "\"B\"=\"only here\"");
    // The first match takes the new line and the other two go: the repeat in the same section and
    // the one under [dup]. The value of the same name under [Other] must survive.
    EXPECT_EQ(W::replacing(text, target("DUP", "a"), "\"A\"=\"new\""),
              "[Dup] 1\n"
              "\"A\"=\"new\"\n"
              "\n"
              "[Other]\n"
              "\"A\"=\"other\"\n"
              "[dup] 2\n"
              "\"B\"=\"only here\"\n");
    // Removal has to clear every match in both sections. If one were left behind, a later lookup
    // would find the old value again.
    EXPECT_EQ(W::replacing(text, target("Dup", "A"), std::nullopt),
              "[Dup] 1\n"
              "\n"
              "[Other]\n"
              "\"A\"=\"other\"\n"
              "[dup] 2\n"
              "\"B\"=\"only here\"\n");
}

TEST(WineRegistryText, ReplacingEdgeCases) {
    struct Row {
        const char* label;
        std::string text;
        RegistryTarget target;
        std::optional<std::string> replacement;
        std::string expected;
    };
    // A new section is preceded by one line feed whatever the text ends with. After a final line
    // feed this gives a blank line, while after "[A]" without one it merely ends that line. The
    // row with the entry running to the end shows that no line feed is added when a value is
    // replaced in place.
    const Row rows[] = {
        {"multi-line entry becomes one line", "[S]\n\"Blob\"=hex:01,\\\n  02,\\\n  03\n\"Next\"=\"1\"\n",
         target("S", "Blob"), "\"Blob\"=hex:09", "[S]\n\"Blob\"=hex:09\n\"Next\"=\"1\"\n"},
        {"entry running to the end of the text", "[S]\n\"Blob\"=hex:01,\\\n  02,\\", target("S", "Blob"),
         "\"Blob\"=hex:09", "[S]\n\"Blob\"=hex:09"},
        {"absent value goes right after the header, before option lines",
         "[S] 123\n#time=1d\n\"A\"=\"1\"\n", target("s", "B"), "\"B\"=\"2\"",
         "[S] 123\n\"B\"=\"2\"\n#time=1d\n\"A\"=\"1\"\n"},
        {"absent value goes after the first of duplicate headers", "[S]\n\"A\"=\"1\"\n[S]\n", target("S", "B"),
         "\"B\"=\"2\"", "[S]\n\"B\"=\"2\"\n\"A\"=\"1\"\n[S]\n"},
        {"missing section is appended after a blank line", "WINE REGISTRY Version 2\n\n[A]\n\"x\"=\"1\"\n",
         target("Software\\\\Wine\\\\Mac Driver", "RetinaMode"), "\"RetinaMode\"=\"y\"",
         "WINE REGISTRY Version 2\n\n[A]\n\"x\"=\"1\"\n\n[Software\\\\Wine\\\\Mac Driver]\n\"RetinaMode\"=\"y\"\n"},
        {"missing section on text without a final line feed", "[A]", target("B", "x"), "\"x\"=\"1\"",
         "[A]\n[B]\n\"x\"=\"1\"\n"},
        {"removing an absent value changes nothing", sample, target("Control Panel\\\\Desktop", "Nope"),
         std::nullopt, sample},
        {"removing from a missing section changes nothing", sample, target("Nowhere", "LogPixels"),
         std::nullopt, sample},
        {"removing a multi-line value", "[S]\n\"Blob\"=hex:01,\\\n  02\n\"Next\"=\"1\"\n", target("S", "blob"),
         std::nullopt, "[S]\n\"Next\"=\"1\"\n"},
        {"default value", "[S]\n@=\"old\"\n", target("S", "@"), "@=\"new\"", "[S]\n@=\"new\"\n"},
        {"comment and option lines are never matched", "[S]\n#\"A\"=\"1\"\n", target("S", "A"), "\"A\"=\"2\"",
         "[S]\n\"A\"=\"2\"\n#\"A\"=\"1\"\n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(W::replacing(row.text, row.target, row.replacement), row.expected) << row.label;
}

TEST(WineRegistryText, ContinuationLinesBelongToTheirEntryEvenWhenTheyLookLikeHeaders) {
    // The first [T] follows a line ending in a backslash and so belongs to "A"; the second stands
    // alone. The three checks show how the same line is read from each side.
    const std::string text = "[S]\n\"A\"=hex:01,\\\n[T]\n\"B\"=\"1\"\n[T]\n\"C\"=\"2\"\n";
    EXPECT_EQ(W::entry(text, target("S", "A")), "\"A\"=hex:01,\\\n[T]");
    // Once the entry has gone, "B" is a value of S; the header-like line went with the entry.
    EXPECT_EQ(W::replacing(text, target("S", "A"), std::nullopt), "[S]\n\"B\"=\"1\"\n[T]\n\"C\"=\"2\"\n");
    // A header-like continuation of another value still starts a section, as every header does.
    EXPECT_EQ(W::entry(text, target("T", "B")), "\"B\"=\"1\"");
}

TEST(WineRegistryText, HexBytes) {
    struct Row {
        const char* label;
        std::string entry;
        const char* kind;
        std::optional<std::string> bytes;
    };
    // Values containing NUL bytes are built with an explicit length, as a plain literal would be
    // cut at the first NUL. Single digits are accepted, so the item 7 means 07, and spaces or tabs
    // around an item do not count.
    const Row rows[] = {
        {"continued list", "\"V\"=hex:01,02,\\\n  03", "hex", std::string("\x01\x02\x03", 3)},
        {"upper-case digits and padding", "\"V\"=hex: FF ,0a,\t7", "hex", std::string("\xff\x0a\x07", 3)},
        {"multi-string kind", "\"V\"=hex(7):41,00,00,00", "hex(7)", std::string("A\0\0\0", 4)},
        {"other kind is not found", "\"V\"=hex(7):41,00", "hex", std::nullopt},
        {"empty item", "\"V\"=hex:01,,02", "hex", std::nullopt},
        {"trailing comma", "\"V\"=hex:01,02,", "hex", std::nullopt},
        {"nothing after the marker", "\"V\"=hex:", "hex", std::nullopt},
        {"no marker", "\"V\"=dword:00000001", "hex", std::nullopt},
        {"above 255", "\"V\"=hex:100", "hex", std::nullopt},
        {"not hexadecimal", "\"V\"=hex:0g", "hex", std::nullopt},
        {"sign is not a digit", "\"V\"=hex:+1", "hex", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(W::hexBytes(row.entry, row.kind), row.bytes) << row.label;
}

// A logical-font record as Wine writes it: height -12, weight 700, charset 0x86, pitch 0x22.
std::string fontRecord(const std::u16string& face, size_t size = 92) {
    // Bytes not set below stay zero, which also terminates the face and fills the rest of its
    // field.
    std::string bytes(size, '\0');
    // These 28 bytes end just where the face begins. The height is f4 ff ff ff, which is -12 in
    // little-endian order, and the weight bc 02 is 0x02bc, or 700.
    const unsigned char head[] = {0xf4, 0xff, 0xff, 0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                  0,    0,    0xbc, 0x02, 0, 0, 0, 0, 0, 0x86, 0, 0, 0, 0x22};
    for (size_t i = 0; i < sizeof head && i < size; ++i) bytes[i] = static_cast<char>(head[i]);
    // The bound is on the second byte of each unit, so no unit is written by half. With 92 bytes
    // the last index is 31, whose second byte lands at 91; with 90 bytes it is 30.
    for (size_t i = 0; i < face.size() && 29 + 2 * i < size; ++i) {
        bytes[28 + 2 * i] = static_cast<char>(face[i] & 0xff);
        bytes[29 + 2 * i] = static_cast<char>(face[i] >> 8);
    }
    return bytes;
}

std::string hexEntry(const std::string& name, const std::string& bytes, size_t perLine = 20) {
    std::string text = "\"" + name + "\"=hex:";
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes.size(); ++i) {
        // With 20 bytes a line, the break comes before bytes 20, 40, 60 and 80, so a 92-byte
        // record takes five lines. A limit above the record's size gives the single-line form that
        // windowFont returns.
        if (i) text += (i % perLine == 0) ? ",\\\n  " : ",";
        text.push_back(digits[static_cast<unsigned char>(bytes[i]) >> 4]);
        text.push_back(digits[static_cast<unsigned char>(bytes[i]) & 15]);
    }
    return text;
}

TEST(WineRegistryText, WindowFontReplacesADefaultFaceAndKeepsTheOtherFields) {
    // The old face has 12 letters and spaces and the new one 11, so a last letter left uncleared
    // would make the comparison fail.
    std::string existing = hexEntry("CaptionFont", fontRecord(u"MS Shell Dlg"));
    auto built = W::windowFont(existing, "CaptionFont", "PingFang SC");
    ASSERT_TRUE(built);
    // The expected text has all other fields of the record unchanged and no line breaks, although
    // the input was wrapped.
    EXPECT_EQ(*built, hexEntry("CaptionFont", fontRecord(u"PingFang SC"), 1000));
    EXPECT_EQ(built->find('\n'), std::string::npos);
    EXPECT_EQ(W::hexBytes(*built, "hex"), fontRecord(u"PingFang SC"));
}

TEST(WineRegistryText, WindowFontMatchesDefaultFacesWithoutCase) {
    // Together with "MS Shell Dlg" in the test above, these six cover each of the seven default
    // faces.
    for (const char16_t* face : {u"tahoma", u"MS SHELL DLG 2", u"Microsoft Sans Serif", u"simsun",
                                 u"Microsoft YaHei", u"microsoft yahei ui"}) {
        auto built = W::windowFont(hexEntry("MenuFont", fontRecord(face)), "MenuFont", "Heiti SC");
        EXPECT_EQ(built, hexEntry("MenuFont", fontRecord(u"Heiti SC"), 1000));
    }
}

TEST(WineRegistryText, WindowFontKeepsAFaceSomebodyChose) {
    std::string existing = hexEntry("MenuFont", fontRecord(u"Comic Sans MS"));
    // The entry comes back with its line breaks too, since a face that is kept is not encoded
    // again.
    EXPECT_EQ(W::windowFont(existing, "MenuFont", "PingFang SC"), existing);
}

TEST(WineRegistryText, WindowFontWritesAtMost31CodeUnitsOfTheFamily) {
    std::string family(40, 'F');
    auto built = W::windowFont(hexEntry("IconFont", fontRecord(u"Tahoma")), "IconFont", family);
    ASSERT_TRUE(built);
    auto bytes = W::hexBytes(*built, "hex");
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 92u);
    // From offset 28, 31 units take 62 bytes and end at 89. The last two bytes of the record, 90
    // and 91, must then be the terminator, although the family had 40 letters to offer.
    EXPECT_EQ(bytes->substr(28, 62), fontRecord(std::u16string(31, u'F')).substr(28, 62));
    EXPECT_EQ(bytes->substr(90, 2), std::string(2, '\0'));
}

TEST(WineRegistryText, WindowFontWithoutAnEntryBuildsNothing) {
    EXPECT_EQ(W::windowFont(std::nullopt, "MenuFont", "PingFang SC"), std::nullopt);
}

// Three ways to fail: a record two bytes short, a list with an empty item, and a string value that
// has no hex marker at all.
TEST(WineRegistryText, WindowFontRefusesRecordsThatAreNot92Bytes) {
    for (const std::string& existing :
         {hexEntry("MenuFont", fontRecord(u"Tahoma", 90)), std::string("\"MenuFont\"=hex:01,,02"),
          std::string("\"MenuFont\"=\"Tahoma\"")}) {
        try {
            W::windowFont(existing, "MenuFont", "PingFang SC");
            // Reached only if nothing was thrown; without it a silent success would pass the test.
            ADD_FAILURE() << existing;
        } catch (const Error& error) {
            EXPECT_TRUE(error.is(domains::ui, 3));
            EXPECT_EQ(error.description(), "系统字体记录格式无法识别，未应用显示配置。");
        }
    }
}

TEST(WineRegistryText, FontLinkWithoutExistingValue) {
    // The first two families have a localized name, so each yields two links with that name in
    // front; the third yields one. The \\0 in these literals is a backslash and a zero in the
    // registry text, not a NUL character.
    EXPECT_EQ(W::fontLink(std::nullopt, "PingFang SC", "PingFang.ttc"),
              "\"Tahoma\"=str(7):\"PingFang.ttc,\\x82f9\\x65b9-\\x7b80\\0PingFang.ttc,PingFang SC\\0\"");
    EXPECT_EQ(W::fontLink(std::nullopt, "Heiti SC", "STHeiti Light.ttc"),
              "\"Tahoma\"=str(7):\"STHeiti Light.ttc,\\x9ed1\\x4f53-\\x7b80\\0STHeiti Light.ttc,Heiti SC\\0\"");
    EXPECT_EQ(W::fontLink(std::nullopt, "Arial Unicode MS", "Arial Unicode.ttf"),
              "\"Tahoma\"=str(7):\"Arial Unicode.ttf,Arial Unicode MS\\0\"");
}

TEST(WineRegistryText, FontLinkPutsNewLinksBeforeExistingStringLinks) {
    EXPECT_EQ(W::fontLink("\"Tahoma\"=str(7):\"SIMSUN.TTC,SimSun\\0\"", "Noto Sans CJK SC", "n.ttc"),
              "\"Tahoma\"=str(7):\"n.ttc,Noto Sans CJK SC\\0SIMSUN.TTC,SimSun\\0\"");
    // Here the entry stops at its opening quote, while the next line has an empty string with both
    // quotes. Both hold no links and must give the same result. The name is also rewritten as
    // "Tahoma", whatever its case was.
    EXPECT_EQ(W::fontLink("\"tahoma\"=str(7):\"", "X", "x.ttf"), "\"Tahoma\"=str(7):\"x.ttf,X\\0\"");
    EXPECT_EQ(W::fontLink("\"Tahoma\"=str(7):\"\"", "X", "x.ttf"), "\"Tahoma\"=str(7):\"x.ttf,X\\0\"");
}

TEST(WineRegistryText, FontLinkExtendsABinaryMultiString) {
    // "A\0" + final NUL, as UTF-16LE.
    std::string existing = "\"Tahoma\"=hex(7):41,00,00,00,\\\n  00,00";
    // Each new link ends in 00,00. The localized face appears as f9,82,b9,65,2d,00,80,7b, low byte
    // first, and the six old bytes follow unchanged, so their final NUL still closes the list.
    EXPECT_EQ(W::fontLink(existing, "PingFang SC", "p.ttc"),
              "\"Tahoma\"=hex(7):"
              "70,00,2e,00,74,00,74,00,63,00,2c,00,f9,82,b9,65,2d,00,80,7b,00,00,"
              "70,00,2e,00,74,00,74,00,63,00,2c,00,50,00,69,00,6e,00,67,00,46,00,61,00,6e,00,67,00,"
              "20,00,53,00,43,00,00,00,"
              "41,00,00,00,00,00");
}

TEST(WineRegistryText, FontLinkKeepsAnUndecodableValue) {
    // The first value has the right kind but an item that is not hexadecimal; the second has
    // neither of the markers that fontLink looks for.
    for (const std::string& existing : {std::string("\"Tahoma\"=hex(7):41,zz,00"),
                                        std::string("\"Tahoma\"=dword:00000001")}) {
        EXPECT_EQ(W::fontLink(existing, "PingFang SC", "p.ttc"), existing);
    }
}

TEST(WineRegistryText, Escape) {
    EXPECT_EQ(W::escape(u"a\\b\"c"), "a\\\\b\\\"c");
    // The tilde is 126, the last unit copied as it is, and 127 is the first to be escaped.
    EXPECT_EQ(W::escape(u"~\x7f\x82F9"), "~\\x007f\\x82f9");
    // A character outside the 16-bit range arrives as a surrogate pair and gives two escapes, one
    // for each half.
    EXPECT_EQ(W::escape(std::u16string{0xD83D, 0xDE00}), "\\xd83d\\xde00");
}

TEST(WineRegistryText, SectionHeaders) {
    EXPECT_TRUE(W::isSectionHeader("[A\\\\B] 1797407054"));
    EXPECT_FALSE(W::isSectionHeader("[A\\\\B"));
    EXPECT_FALSE(W::isSectionHeader(" [A]"));
    // The path ends at the first closing bracket, so the number and the second bracket after it
    // are ignored.
    EXPECT_EQ(W::sectionPath("[A\\\\B] 17 ]x"), "A\\\\B");
    EXPECT_EQ(W::sectionPath("[]"), "");
}

}  // namespace
}  // namespace qelvan
