/*
 * Checks how settings, scale and font combine into a plan, and how plans are compared, encoded and
 * decoded. A fake font catalogue stands in for the host's fonts, so results do not depend on the
 * machine. One of its fonts has a file and the other has none, which covers both outcomes of the
 * file name lookup.
 */
#include "compat/ui_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "support/fake_font_catalogue.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

const testing::FakeFontCatalogue catalogue({{"PingFangSC-Regular", "/System/Library/Fonts/PingFang.ttc"},
                                            {"STHeitiSC-Light", std::nullopt}});

ClientUISettings settings(DisplayMode mode, bool chineseFont = true) { return {mode, chineseFont}; }

TEST(UIPlan, DPIByModeAndScale) {
    struct Row {
        DisplayMode mode;
        double scale;
        std::optional<int> dpi;
    };
    // The rows at 1.5 and 1.49 pin the threshold, which belongs to the higher DPI. Retina,
    // standard and legacy are given scales that would mislead them if they looked at the scale at
    // all.
    const Row rows[] = {
        {DisplayMode::retina, 1.0, 192},      {DisplayMode::retina, 2.0, 192},
        {DisplayMode::automatic, 2.0, 192},   {DisplayMode::automatic, 1.5, 192},
        {DisplayMode::automatic, 1.49, 96},   {DisplayMode::automatic, 1.0, 96},
        {DisplayMode::automatic, NAN, 96},    {DisplayMode::standard, 2.0, 96},
        {DisplayMode::legacy, 2.0, std::nullopt},
    };
    HostDisplayFonts fonts(catalogue);
    for (const Row& row : rows) {
        // Without a font, the row's result depends on mode and scale alone.
        UIPlan plan = UIPlan::make(settings(row.mode), row.scale, std::nullopt, fonts);
        EXPECT_EQ(plan.dpi, row.dpi) << rawValue(row.mode) << " at " << row.scale;
        EXPECT_EQ(plan.schema, 2);
        EXPECT_EQ(plan.mode, row.mode);
    }
}

TEST(UIPlan, FontAndItsFile) {
    HostDisplayFonts fonts(catalogue);
    UIPlan plan = UIPlan::make(settings(DisplayMode::automatic), 2.0, "PingFang SC", fonts);
    EXPECT_EQ(plan.font, "PingFang SC");
    // Only the last component of the catalogue's path is kept.
    EXPECT_EQ(plan.fontFile, "PingFang.ttc");

    // A family whose file is unknown still goes into the plan; only the file name is absent.
    plan = UIPlan::make(settings(DisplayMode::standard), 1.0, "Heiti SC", fonts);
    EXPECT_EQ(plan.font, "Heiti SC");
    EXPECT_EQ(plan.fontFile, std::nullopt) << "a font without a file location";

    // Turning the Chinese font off discards the family that was found but leaves the DPI choice
    // alone.
    plan = UIPlan::make(settings(DisplayMode::retina, false), 2.0, "PingFang SC", fonts);
    EXPECT_EQ(plan.font, std::nullopt);
    EXPECT_EQ(plan.fontFile, std::nullopt);
    EXPECT_EQ(plan.dpi, 192);

    // The setting is on and a family is available, yet legacy mode takes neither.
    plan = UIPlan::make(settings(DisplayMode::legacy), 2.0, "PingFang SC", fonts);
    EXPECT_EQ(plan.font, std::nullopt);
    EXPECT_EQ(plan.fontFile, std::nullopt);

    // The setting alone is not enough when the host offered no family.
    plan = UIPlan::make(settings(DisplayMode::retina), 2.0, std::nullopt, fonts);
    EXPECT_EQ(plan.font, std::nullopt);
}

TEST(UIPlan, EqualityComparesEveryField) {
    // Each unequal plan below differs from this one in a single field, so a field left out of the
    // comparison would fail its own line. The font name is compared with case.
    UIPlan plan{2, DisplayMode::retina, 192, "PingFang SC", "PingFang.ttc"};
    EXPECT_EQ(plan, (UIPlan{2, DisplayMode::retina, 192, "PingFang SC", "PingFang.ttc"}));
    EXPECT_NE(plan, (UIPlan{1, DisplayMode::retina, 192, "PingFang SC", "PingFang.ttc"}));
    EXPECT_NE(plan, (UIPlan{2, DisplayMode::automatic, 192, "PingFang SC", "PingFang.ttc"}));
    EXPECT_NE(plan, (UIPlan{2, DisplayMode::retina, 96, "PingFang SC", "PingFang.ttc"}));
    EXPECT_NE(plan, (UIPlan{2, DisplayMode::retina, 192, "pingfang sc", "PingFang.ttc"}));
    EXPECT_NE(plan, (UIPlan{2, DisplayMode::retina, 192, "PingFang SC", std::nullopt}));
}

TEST(UIPlan, JsonLeavesOutAbsentFields) {
    // Comparing parsed values keeps key order and spacing out of the test. The automatic mode is
    // stored as "auto".
    EXPECT_EQ(toJson(UIPlan{2, DisplayMode::automatic, 192, "PingFang SC", "PingFang.ttc"}),
              nlohmann::json::parse(
                  R"({"schema":2,"mode":"auto","dpi":192,"font":"PingFang SC","fontFile":"PingFang.ttc"})"));
    EXPECT_EQ(toJson(UIPlan{2, DisplayMode::legacy, std::nullopt, std::nullopt, std::nullopt}),
              nlohmann::json::parse(R"({"schema":2,"mode":"legacy"})"));
}

TEST(UIPlan, DecodesOnlyCompletePlans) {
    struct Row {
        const char* json;
        std::optional<UIPlan> plan;
    };
    // The first three rows decode: null counts as absent, an unknown key is ignored and an older
    // schema number is kept. The rest fail as a whole, for a missing required key, a mode in the
    // wrong case, a wrong type or an array in place of the object.
    const Row rows[] = {
        {R"({"schema":2,"mode":"retina","dpi":192,"font":"F","fontFile":"f.ttc"})",
         UIPlan{2, DisplayMode::retina, 192, "F", "f.ttc"}},
        {R"({"schema":2,"mode":"legacy","dpi":null,"font":null})",
         UIPlan{2, DisplayMode::legacy, std::nullopt, std::nullopt, std::nullopt}},
        {R"({"schema":1,"mode":"standard","dpi":96,"extra":true})",
         UIPlan{1, DisplayMode::standard, 96, std::nullopt, std::nullopt}},
        {R"({"mode":"retina"})", std::nullopt},
        {R"({"schema":2})", std::nullopt},
        {R"({"schema":2,"mode":"Retina"})", std::nullopt},
        {R"({"schema":"2","mode":"retina"})", std::nullopt},
        {R"({"schema":2,"mode":"retina","dpi":"192"})", std::nullopt},
        {R"({"schema":2,"mode":"retina","font":7})", std::nullopt},
        {R"([2,"retina"])", std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(uiPlanFromJson(nlohmann::json::parse(row.json)), row.plan) << row.json;
}

}  // namespace
}  // namespace qelvan
