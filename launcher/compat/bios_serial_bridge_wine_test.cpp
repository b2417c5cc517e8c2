#include "compat/bios_serial_bridge.h"

#include <gtest/gtest.h>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

// The shipped engine's WMI module has no serial placeholder, so no build is supported by
// default: mapping is refused, and with the feature off a pristine prefix is left alone.
TEST(BIOSSerialBridgeWine, ShippedEngineIsRefusedAndPristinePrefixLeftAlone) {
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    copyPrefix(templatePrefix(), prefix);
    const fs::path target = prefix / "drive_c/windows/system32/wbem/wbemprox.dll";
    const std::string wine = readText(target);
    ASSERT_EQ(wine, readText(engineModule(testEngine(), "wbemprox.dll")));
    Hooks hooks;

    const Error error = errorOf([&] {
        BIOSSerialBridge::apply(testing::hostFiles(), testEngine(), prefix, std::string("C02XK1ABJGH5"), hooks.prepare(), hooks.note());
    });
    EXPECT_TRUE(BIOSSerialBridge::BridgeError::is(error, BIOSSerialBridge::BridgeError::Case::unsupportedModule));
    EXPECT_FALSE(BIOSSerialBridge::apply(testing::hostFiles(), testEngine(), prefix, std::nullopt, hooks.prepare(), hooks.note()));
    EXPECT_EQ(hooks.notes, std::vector<std::string>{"BIOS mapping inactive: disabled or native platform serial unavailable"});
    EXPECT_EQ(hooks.prepares, 0);
    EXPECT_EQ(readText(target), wine);
}

// A supported build (the real module with the placeholder written in) maps into the real
// prefix's wbem directory and is restored when the feature goes off.
TEST(BIOSSerialBridgeWine, SupportedBuildMapsIntoARealPrefix) {
    TempDir dir;
    const fs::path prefix = dir / "prefix";
    copyPrefix(templatePrefix(), prefix);
    const SyntheticEngine engine = makeSupportedWmiEngine(dir / "engine", testEngine());
    const std::string& source = engine.modules.at("wbemprox.dll");
    const fs::path target = prefix / "drive_c/windows/system32/wbem/wbemprox.dll";
    replaceFile(target, source);
    Hooks hooks;
    hooks.duringPrepare = [&] { stopWineServer(prefix); };
    auto run = [&](std::optional<std::string> serial) {
        return BIOSSerialBridge::apply(testing::hostFiles(), engine.root, prefix, serial, hooks.prepare(), hooks.note(),
                                       engine.constants);
    };

    EXPECT_TRUE(run("C02XK1ABJGH5"));
    EXPECT_EQ(readText(target), BIOSSerialBridge::mappedModule(source, "C02XK1ABJGH5", engine.constants));
    EXPECT_TRUE(run("C02XK1ABJGH5"));
    EXPECT_EQ(hooks.notes.back(), "BIOS mapping reused for this Mac; CPU query unchanged");
    EXPECT_FALSE(run(std::nullopt));
    EXPECT_EQ(hooks.notes.back(), "BIOS mapping disabled; original Wine WMI module restored");
    EXPECT_EQ(readText(target), source);
    EXPECT_EQ(hooks.prepares, 2);
}

}  // namespace
}  // namespace qelvan
