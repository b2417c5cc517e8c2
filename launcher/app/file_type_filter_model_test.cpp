/*
 * Checks the static name match alone, as a table of names, extension lists and expected answers,
 * so neither a model nor files on disk are needed.
 */
#include "app/file_type_filter_model.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

TEST(FileTypeFilterModelTest, MatchesTheExtensionItselfIgnoringCase) {
    struct Case {
        const char* name;
        QStringList extensions;
        bool shown;
    };
    // The near misses each fail on a different condition: "photo.pngx" on the ending, "photopng"
    // on the dot, "png" on the length. ".png" passes because its dot sits at index 0.
    const Case cases[] = {
        {"photo.png", {"png"}, true},
        {"PHOTO.PNG", {"png"}, true},
        {"photo.png", {"jpg", "png"}, true},
        {"photo.pngx", {"png"}, false},
        {"photopng", {"png"}, false},
        {"png", {"png"}, false},
        {".png", {"png"}, true},
        {"archive.tar.gz", {"tar.gz"}, true},
        {"archive.gz", {"tar.gz"}, false},
        // Characters a glob would read as patterns or a name filter would split at.
        {"a.[x]", {"[x]"}, true},
        {"a.x", {"[x]"}, false},
        {"a.my ext", {"my ext"}, true},
        {"报告.文档", {"文档"}, true},
        {"anything", {}, true},
    };
    for (const Case& c : cases) {
        // The names hold text outside ASCII, so they are decoded as UTF-8 explicitly.
        EXPECT_EQ(FileTypeFilterModel::hasExtension(QString::fromUtf8(c.name), c.extensions), c.shown)
            << c.name << " with " << c.extensions.join(u',').toStdString();
    }
}

}  // namespace
}  // namespace qelvan
