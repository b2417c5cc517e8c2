/*
 * Checks RegistryDocument against a deliberately simple reference editor that splits the text into
 * lines and rebuilds it on every edit. The random test gives both the same edits and compares the
 * whole text and the looked-up entry after each one, so a stale index shows up at the edit that
 * caused it. The remaining tests cover what that comparison cannot see: whether unchanged text is
 * still the original buffer, texts with few or no lines, and use after a move.
 */
#include "compat/registry_document.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "compat/wine_registry_text.h"
#include "platform/utf8_text.h"

namespace qelvan {
namespace {

namespace W = WineRegistryText;

// The replacing walk written as plainly as possible over a fresh line vector, to check that
// the document's header index stays true through a series of edits.
std::vector<std::string> splitLines(const std::string& text) {
    // A final line feed yields an empty last line, so "a\n" becomes {"a", ""} and joining with
    // line feeds gives back the same bytes. Empty text becomes one empty line.
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

// Quotes are dropped and case is kept, so "x"="v" gives x. The default value gives "@", the
// spelling a target uses for it.
std::optional<std::string> plainName(const std::string& line) {
    if (line.starts_with("@=")) return "@";
    if (!line.starts_with('"')) return std::nullopt;
    size_t close = line.find('"', 1);
    if (close == std::string::npos) return std::nullopt;
    return line.substr(1, close - 1);
}

std::string plainReplacing(const std::string& text, const RegistryTarget& target,
                           const std::optional<std::string>& replacement) {
    std::vector<std::string> lines = splitLines(text), out;
    std::optional<std::string> section;
    bool found = false;
    for (size_t i = 0; i < lines.size();) {
        const std::string& line = lines[i];
        // A header-like continuation line counts as a header here unless the entry it belongs to
        // was matched and skipped as a whole.
        if (W::isSectionHeader(line)) section = std::string(W::sectionPath(line));
        auto name = plainName(line);
        if (section && utf8::lowercased(*section) == utf8::lowercased(target.section) && name &&
            utf8::lowercased(*name) == utf8::lowercased(target.name)) {
            size_t last = i;
            while (last + 1 < lines.size() && lines[last].ends_with('\\')) ++last;
            // The first match takes the replacement in place; later matches, even in a repeated
            // section, are dropped.
            if (!found && replacement) out.push_back(*replacement);
            found = true;
            i = last + 1;
            continue;
        }
        out.push_back(line);
        ++i;
    }
    if (!found && replacement) {
        bool inserted = false;
        // A new entry goes directly below the first matching header, ahead of the entries and
        // #time lines already there.
        for (size_t i = 0; i < out.size() && !inserted; ++i) {
            if (W::isSectionHeader(out[i]) &&
                utf8::lowercased(W::sectionPath(out[i])) == utf8::lowercased(target.section)) {
                out.insert(out.begin() + static_cast<std::ptrdiff_t>(i) + 1, *replacement);
                inserted = true;
            }
        }
        if (!inserted) {
            // Text ending in a line feed already has an empty last line, so a blank line separates
            // the new header from what came before. The empty string pushed last gives the closing
            // line feed.
            out.push_back("[" + target.section + "]");
            out.push_back(*replacement);
            out.push_back("");
        }
    }
    std::string joined;
    for (size_t i = 0; i < out.size(); ++i) joined += (i ? "\n" : "") + out[i];
    return joined;
}

TEST(RegistryDocument, ASeriesOfEditsMatchesThePlainWalk) {
    // Several names differ only in case, with non-ASCII pairs among them, so matching has to fold
    // more than A to Z.
    const std::vector<std::string> sections = {"A", "a", "B\\\\C", "Ä", "ä", "D"};
    const std::vector<std::string> names = {"x", "X", "y", "@", "Ω", "ω"};
    // The fixed seed makes a failing round repeatable with the same standard library.
    std::mt19937 random(20240501);
    auto pick = [&](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
    };
    for (int round = 0; round < 200; ++round) {
        std::string text = "WINE REGISTRY Version 2\n#arch=win64\n";
        int lineCount = std::uniform_int_distribution<int>(0, 25)(random);
        for (int i = 0; i < lineCount; ++i) {
            switch (std::uniform_int_distribution<int>(0, 6)(random)) {
                case 0: text += "[" + pick(sections) + "] 17\n"; break;
                case 1: text += "#time=1d\n"; break;
                case 2: text += "\"" + pick(names) + "\"=hex:01,\\\n  02\n"; break;
                case 3: text += "@=\"d\"\n"; break;
                case 4: text += "\n"; break;
                // A continuation line that looks like a header.
                case 5: text += "\"" + pick(names) + "\"=hex:01,\\\n[" + pick(sections) + "] 9\n"; break;
                default: text += "\"" + pick(names) + "\"=\"v\"\n"; break;
            }
        }
        RegistryDocument document{text};
        std::string expected = text;
        // The edits build on each other, so each one runs on an index already adjusted by those
        // before it.
        for (int edit = 0; edit < 8; ++edit) {
            RegistryTarget target{"user.reg", pick(sections), pick(names)};
            std::optional<std::string> replacement;
            // About one edit in three is a removal. The edit number in the value tells successive
            // writes apart.
            if (random() % 3) replacement = "\"" + target.name + "\"=\"e" + std::to_string(edit) + "\"";
            expected = plainReplacing(expected, target, replacement);
            document.replace(target, replacement);
            ASSERT_EQ(document.text(), expected) << "round " << round << " edit " << edit << "\n" << text;
            ASSERT_EQ(document.entry(target), W::entry(expected, target));
        }
    }
}

TEST(RegistryDocument, UnchangedRunsStayInTheOriginalText) {
    auto original = std::make_shared<const std::string>("WINE REGISTRY Version 2\n\n[A] 1\n\"x\"=\"1\"\n\n[B] 2\n\"y\"=\"2\"\n\n[C]\n");
    RegistryDocument document(original);
    ASSERT_EQ(document.entry({"user.reg", "B", "y"}), "\"y\"=\"2\"");
    auto pieces = document.pieces();
    ASSERT_EQ(pieces.size(), 1u);
    // Comparing addresses, not contents, proves that the lookup and the piece list made no copy.
    EXPECT_EQ(pieces[0].data(), original->data());
    EXPECT_EQ(pieces[0].size(), original->size());

    document.replace({"user.reg", "B", "y"}, "\"y\"=\"3\"");
    pieces = document.pieces();
    // Up to the value, the new line, line feeds, the rest.
    ASSERT_LE(pieces.size(), 5u);
    EXPECT_EQ(pieces.front().data(), original->data());
    EXPECT_EQ(pieces[1], "\"y\"=\"3\"");
    // The last piece must end exactly where the original buffer ends, so the tail is still a view
    // into it.
    EXPECT_EQ(pieces.back().data() + pieces.back().size(), original->data() + original->size());
    EXPECT_EQ(document.text(), "WINE REGISTRY Version 2\n\n[A] 1\n\"x\"=\"1\"\n\n[B] 2\n\"y\"=\"3\"\n\n[C]\n");
}

TEST(RegistryDocument, EmptyAndHeaderOnlyTexts) {
    // Only the last text already has [B], and without a line feed after it. The empty text becomes
    // a line feed, the new section, its value and a final line feed.
    for (const std::string text : {"", "[A]", "\n", "[A]\n[B]"}) {
        RegistryDocument document{text};
        EXPECT_EQ(document.text(), text);
        document.replace({"user.reg", "B", "v"}, "\"v\"=\"1\"");
        EXPECT_EQ(document.text(), plainReplacing(text, {"user.reg", "B", "v"}, "\"v\"=\"1\"")) << text;
    }
}

TEST(RegistryDocument, SurvivesBeingMoved) {
    RegistryDocument first{std::string("[S]\n\"A\"=\"1\"")};
    // Editing before the move leaves the document with both original and new text. Short strings
    // often live inside the string object, so a view into one would dangle once it moved.
    first.replace({"user.reg", "S", "B"}, "\"B\"=\"2\"");
    RegistryDocument moved = std::move(first);
    EXPECT_EQ(moved.entry({"user.reg", "S", "B"}), "\"B\"=\"2\"");
    EXPECT_EQ(moved.text(), "[S]\n\"B\"=\"2\"\n\"A\"=\"1\"");
}

}  // namespace
}  // namespace qelvan
