// Where GetOpenFileName's caller finds the name and extension of a chosen path, and the
// directory of a multiple selection (windows/file-dialog-bridge/file_selection.c, built
// natively here).
#include "file_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qelvan {
namespace {

qfd_text text(const std::u16string& s) { return {reinterpret_cast<const qfd_unit*>(s.data()), s.size()}; }

TEST(FileSelection, NameAndExtensionOffsets) {
    struct Case {
        std::u16string path;
        size_t name, extension;
    };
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
        EXPECT_EQ(qfd_name_offset(text(c.path)), c.name) << std::string(c.path.begin(), c.path.end());
        EXPECT_EQ(qfd_extension_offset(text(c.path)), c.extension) << std::string(c.path.begin(), c.path.end());
    }
}

TEST(FileSelection, CommonDirectoryOfAMultipleSelection) {
    struct Case {
        std::vector<std::u16string> paths;
        size_t directory;
    };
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
        for (const auto& p : c.paths) texts.push_back(text(p));
        EXPECT_EQ(qfd_common_directory(texts.data(), texts.size()), c.directory)
            << std::string(c.paths[0].begin(), c.paths[0].end());
    }
}

}  // namespace
}  // namespace qelvan
