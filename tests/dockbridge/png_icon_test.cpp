/*
 * Writes small PNG files into a temporary directory and checks what IconCardinals makes of them:
 * width, height, then one ARGB value per pixel. The tests cover the exact packing, the scaling of
 * a large picture, and inputs that must leave the icon empty. The files come from the same
 * writePng helper that the X11 probe uses.
 */
#include "dockbridge/png_icon.h"

#include <gtest/gtest.h>

#include <vector>

#include "dockbridge/x11_probe.h"
#include "support/test_support.h"

namespace qelvan::dockbridge {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::vector<unsigned char> solid(std::uint32_t width, std::uint32_t height, unsigned char r, unsigned char g,
                                 unsigned char b, unsigned char a) {
    std::vector<unsigned char> pixels;
    for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b, a});
    return pixels;
}

TEST(DockBridgePngIcon, PixelsBecomeArgbCardinals) {
    TempDir temp;
    // Bytes are in R, G, B, A order, and alpha moves to the top: 10 20 30 ff becomes 0xff102030.
    // The third pixel is green with alpha 0 and must come out as 0.
    std::vector<unsigned char> pixels = {0x10, 0x20, 0x30, 0xff, 0xff, 0x00, 0x00, 0x80,
                                         0x00, 0xff, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04};
    testing::writePng(temp / "icon.png", 2, 2, pixels);
    IconCardinals icon;
    ASSERT_TRUE(icon.load((temp / "icon.png").c_str()));
    std::vector<std::uint32_t> cardinals(icon.data(), icon.data() + icon.count());
    // A fully transparent pixel has no colour to keep.
    EXPECT_EQ(cardinals, (std::vector<std::uint32_t>{2, 2, 0xff102030, 0x80ff0000, 0x00000000, 0x04010203}));
}

TEST(DockBridgePngIcon, LargeIconsAreScaledDown) {
    TempDir temp;
    testing::writePng(temp / "icon.png", 1024, 512, solid(1024, 512, 0xc0, 0x40, 0x20, 0xff));
    IconCardinals icon;
    ASSERT_TRUE(icon.load((temp / "icon.png").c_str()));
    // The longer side shrinks from 1024 to 256, a factor of 4, so 512 becomes 128 and the ratio
    // holds. That makes 2 + 32768 = 32770 cardinals.
    ASSERT_EQ(icon.count(), 2u + 256 * 128);
    EXPECT_EQ(icon.data()[0], 256u);
    EXPECT_EQ(icon.data()[1], 128u);
    EXPECT_EQ(icon.data()[2], 0xffc04020u);
    EXPECT_EQ(icon.data()[icon.count() - 1], 0xffc04020u);
}

TEST(DockBridgePngIcon, WhatIsNoReadablePngIsNoIcon) {
    TempDir temp;
    testing::writeText(temp / "icon.icns", "icns\x00\x00\x10\x00 not a PNG");
    fs::create_directory(temp / "folder.png");
    testing::writePng(temp / "whole.png", 4, 4, solid(4, 4, 1, 2, 3, 255));
    std::string whole = testing::readText(temp / "whole.png");
    // Half the file keeps the PNG signature but loses the end, so a check of the first bytes alone
    // would not reject it.
    testing::writeText(temp / "cut.png", whole.substr(0, whole.size() / 2));
    for (const char* name : {"icon.icns", "folder.png", "cut.png", "missing.png", ""}) {
        IconCardinals icon;
        // The empty name is passed as an empty path, since joining it to temp would name the
        // directory instead.
        std::string path = name[0] == '\0' ? std::string() : (temp / name).string();
        EXPECT_FALSE(icon.load(path.c_str())) << name;
        EXPECT_TRUE(icon.empty()) << name;
    }
}

}  // namespace
}  // namespace qelvan::dockbridge
