// Where GetOpenFileName's caller finds the name and extension of a chosen path, and the
// directory of a multiple selection (windows/file-dialog-bridge/file_selection.c, built
// natively here).
#include "file_selection.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qelvan {
namespace {

// The result only points into the string, so the string must outlive it and stay unchanged. The
// length counts UTF-16 units, without the terminator.
qfd_text text(const std::u16string& s) { return {reinterpret_cast<const qfd_unit*>(s.data()), s.size()}; }

TEST(FileSelection, NameAndExtensionOffsets) {
    struct Case {
        std::u16string path;
        size_t name, extension;
    };
    // Offsets count UTF-16 units from the start of the path. In "Z:\tmp\a.txt" the last backslash
    // is at 6 and the dot at 8, so the name starts at 7 and the extension at 9. With two dots the
    // last one counts, and after a bare drive the colon ends the directory.
    const std::vector<Case> cases = {
        {u"Z:\\tmp\\a.txt", 7, 9},
        {u"Z:\\tmp\\archive.tar.gz", 7, 19},
        {u"Z:\\tmp\\README", 7, 13},  // no extension: the terminator
        {u"Z:\\tmp\\name.", 7, 0},    // a name ending with its dot: 0
        {u"Z:\\a.b\\name", 7, 11},    // a dot in the directory is no extension
        {u"Z:\\报告.docx", 3, 6},
        {u"C:name.txt", 2, 7},
        {u"\\\\?\\unix\\tmp\\x.y", 13, 15},
    };
    for (const Case& c : cases) {
        // Copying unit by unit into a narrow string garbles the Chinese path, but the text only
        // labels a failure.
        EXPECT_EQ(qfd_name_offset(text(c.path)), c.name) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(qfd_extension_offset(text(c.path)), c.extension) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(FileSelection, CommonDirectoryOfAMultipleSelection) {
    struct Case {
        std::vector<std::u16string> paths;
        size_t directory;
    };
    // The result is a length in units, without the closing backslash except at a root.
    // "Z:\tmp\dir\a" and "Z:\tmp\directory\b" agree for 10 units, yet the tenth falls inside a
    // folder name in the second path, so the answer goes back to 6. A single path gives its own
    // directory.
    const std::vector<Case> cases = {
        {{u"Z:\\tmp\\a.txt", u"Z:\\tmp\\b.txt"}, 6},              // "Z:\tmp"
        {{u"Z:\\tmp\\ab.txt", u"Z:\\tmp\\ac.txt"}, 6},            // a shared start of names is no directory
        {{u"Z:\\a.txt", u"Z:\\b.txt"}, 3},                        // the root keeps its backslash
        {{u"Z:\\tmp\\x\\a", u"Z:\\tmp\\y\\b"}, 6},                // names then carry a subdirectory
        {{u"Z:\\tmp\\dir\\a", u"Z:\\tmp\\directory\\b"}, 6},
        {{u"C:\\a.txt", u"Z:\\b.txt"}, 0},                        // nothing shared
        {{u"Z:\\tmp\\only"}, 6},
    };
    for (const Case& c : cases) {
        std::vector<qfd_text> texts;
        // The reference matters: a copy of the path would die at the end of each step and leave
        // its view dangling.
        for (const auto& p : c.paths) texts.push_back(text(p));
        EXPECT_EQ(qfd_common_directory(texts.data(), texts.size()), c.directory)
            << std::string(c.paths[0].begin(), c.paths[0].end());
    }
}

TEST(FileSelection, FilterIndexGivenToTheCaller) {
    struct Case {
        std::uint32_t index;
        size_t count;
        std::uint32_t given;
    };
    // Filter indices count from 1. Zero becomes 1 and anything past the count becomes the count,
    // but with no filters the index comes back unchanged.
    const std::vector<Case> cases = {
        {2, 3, 2}, {3, 3, 3}, {0, 3, 1}, {4, 3, 3}, {0xffffffff, 3, 3}, {7, 0, 7}, {0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qfd_clamped_filter_index(c.index, c.count), c.given) << c.index << " of " << c.count;
}

TEST(FileSelection, ExtensionOfASavedName) {
    const std::vector<std::pair<std::u16string, std::u16string>> lists = {
        {u"文本", u"*.txt"}, {u"Logs", u"*.t?t; *.log;*.out"}, {u"All", u"*.*"}, {u"Odd", u" *.tar.gz"}};
    std::vector<qfd_filter> filters;
    // The filters point into the strings of lists, which therefore has to live until the last case
    // has run.
    for (const auto& [label, patterns] : lists) filters.push_back({text(label), text(patterns)});
    struct Case {
        const char* what;
        std::u16string path;
        size_t count;
        std::uint32_t index;
        std::u16string defaultExtension;
        std::u16string added;
    };
    // Index 9 of 4 selects " *.tar.gz", which gives "tar.gz": the leading space is dropped and
    // everything after the first dot is kept. An empty default turns the addition off even when
    // the filter offers "txt".
    const std::vector<Case> cases = {
        {"the selected filter's first extension", u"Z:\\a\\report", 4, 1, u"doc", u"txt"},
        {"index 0 is the first filter", u"Z:\\a\\report", 4, 0, u"doc", u"txt"},
        {"a wildcard extension is passed over", u"Z:\\a\\report", 4, 2, u"doc", u"log"},
        {"all files: the default", u"Z:\\a\\report", 4, 3, u"doc", u"doc"},
        {"an index past the end is the last filter", u"Z:\\a\\report", 4, 9, u"doc", u"tar.gz"},
        {"no filters: the default", u"Z:\\a\\report", 0, 1, u"doc", u"doc"},
        {"without a default extension nothing", u"Z:\\a\\report", 4, 1, u"", u""},
        {"a name with a dot keeps it", u"Z:\\a\\report.md", 4, 1, u"doc", u""},
        {"a name ending in a dot keeps it", u"Z:\\a\\report.", 4, 1, u"doc", u""},
        {"a dot in the folder is no extension", u"Z:\\a.b\\report", 4, 1, u"doc", u"txt"},
    };
    for (const Case& c : cases) {
        // The filter array is the same for every case; a count of 0 alone makes it an empty list.
        const qfd_text added = qfd_save_extension(text(c.path), filters.data(), c.count, c.index, text(c.defaultExtension));
        EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(added.units), added.length), c.added) << c.what;
    }
}

}  // namespace
}  // namespace qelvan
