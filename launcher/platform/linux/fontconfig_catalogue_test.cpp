#include "platform/fontconfig_catalogue.h"

#include <gtest/gtest.h>

#include "support/test_support.h"

namespace qelvan {
namespace {

// A configuration file of the caller's own decides which fonts exist: the tests' names one font,
// which answers every request, whatever the machine has installed.
TEST(FontconfigCatalogue, GivenConfigurationIsTheOnlyOne) {
    FontconfigCatalogue catalogue(testing::testFontconfigFile());
    for (const char* name : {"WenQuanYiZenHei", "NotoSansCJKsc-Regular", "DejaVuSans"}) {
        auto font = catalogue.fontNamed(name);
        ASSERT_TRUE(font) << name;
        EXPECT_EQ(font->postScriptName(), "WenQuanYiZenHei") << name;
        ASSERT_TRUE(font->fileLocation()) << name;
        EXPECT_EQ(font->fileLocation()->parent_path(), testing::testFontconfigFile().parent_path() / "fonts") << name;
    }
}

TEST(FontconfigCatalogue, ConfigurationThatCannotBeLoadedFindsNothing) {
    testing::TempDir dir;
    FontconfigCatalogue missing(dir / "absent.conf");
    EXPECT_FALSE(missing.fontNamed("WenQuanYiZenHei"));
    testing::writeText(dir / "broken.conf", "<fontconfig><dir>");
    FontconfigCatalogue broken(dir / "broken.conf");
    EXPECT_FALSE(broken.fontNamed("WenQuanYiZenHei"));
}

}  // namespace
}  // namespace qelvan
