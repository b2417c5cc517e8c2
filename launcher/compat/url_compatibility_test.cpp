// What only the URL module does; the procedure it shares with the file-dialog adapters is tested
// for both in module_replacement_test.cpp.

#include "compat/url_compatibility.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

TEST(URLCompatibilityTest, MissingSystem32IsCreated) {
    TempDir dir;
    SyntheticEngine engine = makeSyntheticEngine(dir / "engine");
    const fs::path resources = dir / "URLCompatibility";
    const fs::path prefix = dir / "prefix";
    fs::create_directories(prefix);
    const std::string& wine = engine.modules["wininet.dll"];
    // The synthetic engine has its own WinInet digest. The shipped files are written for that
    // digest, and apply gets the same constants explicitly instead of its compiled default.
    auto shipped = writeURLCompatibility(resources, engine.constants.wininetSHA256, wine, "wrapper v1");
    Hooks hooks;

    // At this point the prefix is an empty directory, so success depends on the whole path down to
    // system32 being created.
    EXPECT_TRUE(URLCompatibility::apply(testing::hostFiles(), resources, engine.root, prefix, true, hooks.prepare(),
                                        hooks.note(), engine.constants));
    const fs::path system32 = prefix / "drive_c/windows/system32";
    EXPECT_EQ(readText(system32 / "wininet.dll"), shipped["wininet.dll"]);
    EXPECT_EQ(readText(system32 / "qelvanstudio_wininet.dll"), withMarker(wine, "Qelvan WinInet original v1"));
    const auto state = nlohmann::json::parse(readText(prefix / ".qelvanstudio-url-compatibility.json"));
    // No wininet.dll was there before, and the record must say so for a later removal to restore
    // that state.
    EXPECT_EQ(state["originalExisted"], false);
}

}  // namespace
}  // namespace qelvan
