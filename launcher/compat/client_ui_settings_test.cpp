#include "compat/client_ui_settings.h"

#include <gtest/gtest.h>

#include "base/error.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using testing::readText;
using testing::writeText;

TEST(ClientUISettings, CreatesTheDefaultsFile) {
    testing::TempDir dir;
    auto settings = ClientUISettings::load(testing::hostFiles(), dir / "UISettings.json");
    EXPECT_EQ(settings.displayMode, DisplayMode::standard);
    EXPECT_TRUE(settings.chineseFont);
    EXPECT_EQ(readText(dir / "UISettings.json"), "{\n  \"chineseFont\": true,\n  \"displayMode\": \"standard\"\n}");
}

TEST(ClientUISettings, DecodesWhatIsThereAndNeverRewritesIt) {
    struct Case {
        std::string text;
        DisplayMode mode;
        bool font;
    };
    const std::vector<Case> cases = {
        {"{}", DisplayMode::standard, true},
        {R"({"displayMode": null, "chineseFont": null})", DisplayMode::standard, true},
        {R"({"displayMode": "auto", "chineseFont": false, "other": 1})", DisplayMode::automatic, false},
        {R"({"displayMode": "legacy"})", DisplayMode::legacy, true},
        {R"({"displayMode": "retina", "chineseFont": false})", DisplayMode::retina, false},
    };
    for (const auto& c : cases) {
        testing::TempDir dir;
        writeText(dir / "UISettings.json", c.text);
        auto settings = ClientUISettings::load(testing::hostFiles(), dir / "UISettings.json");
        EXPECT_EQ(settings.displayMode, c.mode) << c.text;
        EXPECT_EQ(settings.chineseFont, c.font) << c.text;
        EXPECT_EQ(readText(dir / "UISettings.json"), c.text);
    }
}

TEST(ClientUISettings, UnknownModesAndBadJsonFail) {
    for (std::string text : {R"({"displayMode": "Retina"})", R"({"displayMode": "hidpi"})",
                             R"({"displayMode": 2})", R"({"chineseFont": "yes"})", "{", "[]"}) {
        testing::TempDir dir;
        writeText(dir / "UISettings.json", text);
        EXPECT_THROW(ClientUISettings::load(testing::hostFiles(), dir / "UISettings.json"), Error) << text;
        EXPECT_EQ(readText(dir / "UISettings.json"), text);
    }
}

}  // namespace
}  // namespace qelvan
