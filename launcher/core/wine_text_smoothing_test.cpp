#include "core/wine_text_smoothing.h"

#include <gtest/gtest.h>

#include "platform/fontconfig_catalogue.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

// The real font catalogue over each of the tests' font configurations.
TEST(WineTextSmoothing, OnlyAFamilyThatWithholdsGrayscaleGetsSubpixelSmoothing) {
    testing::TempDir dir;
    const fs::path resources = dir / "Resources";
    fs::create_directories(resources / "WineText");
    testing::writeText(resources / WineTextSmoothing::kResourceFile, "Xft.rgba: rgb\n");

    FontconfigCatalogue zenHei(testing::testFontconfigFile());
    WineTextSmoothing needed = WineTextSmoothing::choose(resources, "WenQuanYi Zen Hei", zenHei, testing::hostFiles());
    EXPECT_EQ(needed.resourceFile, resources / WineTextSmoothing::kResourceFile);
    EXPECT_EQ(needed.description, "Wine text smoothing: WenQuanYi Zen Hei withholds grayscale at UI sizes; Wine "
                                  "smooths text per subpixel (XENVIRONMENT=" +
                                      (resources / WineTextSmoothing::kResourceFile).string() + ")");

    FontconfigCatalogue noto(testing::notoFontconfigFile());
    WineTextSmoothing notNeeded = WineTextSmoothing::choose(resources, "Noto Sans CJK SC", noto, testing::hostFiles());
    EXPECT_FALSE(notNeeded.resourceFile);
    EXPECT_FALSE(notNeeded.description);

    // No family, or one the catalogue does not have: nothing to do.
    EXPECT_FALSE(WineTextSmoothing::choose(resources, std::nullopt, zenHei, testing::hostFiles()).description);
    EXPECT_FALSE(WineTextSmoothing::choose(resources, "Noto Sans CJK SC", zenHei, testing::hostFiles()).description);

    // A bundle without the resource file: Wine stays monochrome, and the log says so.
    fs::remove(resources / WineTextSmoothing::kResourceFile);
    WineTextSmoothing missing = WineTextSmoothing::choose(resources, "WenQuanYi Zen Hei", zenHei, testing::hostFiles());
    EXPECT_FALSE(missing.resourceFile);
    ASSERT_TRUE(missing.description);
    EXPECT_NE(missing.description->find("the bundle has no WineText/subpixel.Xresources; Wine draws it monochrome"),
              std::string::npos);
}

}  // namespace
}  // namespace qelvan
