#include "compat/engine_module_constants.h"

#include <gtest/gtest.h>

#include "platform/sha256.h"
#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using testing::engineModule;
using testing::readText;
using testing::testEngine;

// The digests the launcher is built with name the modules of the engine it ships: the test
// engine is relocated from the same distribution Wine.
TEST(EngineModuleConstants, CompiledDigestsAreTheEnginesModules) {
    const EngineModuleConstants& constants = EngineModuleConstants::compiled();
    auto original = [&](const std::string& name) {
        auto it = constants.fileDialogOriginals.find(name);
        return it == constants.fileDialogOriginals.end() ? std::string("(none)") : it->second;
    };
    struct Case {
        const char* module;
        std::string compiled;
    };
    const std::vector<Case> cases = {
        {"comdlg32.dll", original("comdlg32")},
        {"shell32.dll", original("shell32")},
        {"wininet.dll", constants.wininetSHA256},
    };
    EXPECT_EQ(constants.fileDialogOriginals.size(), 2u);
    for (const auto& c : cases)
        EXPECT_EQ(c.compiled, sha256Text(readText(engineModule(testEngine(), c.module)))) << c.module;
}

// The engine's WMI module has no serial placeholder, so the launcher must not take it for the
// build its BIOS mapping supports.
TEST(EngineModuleConstants, EnginesWmiModuleIsNotTheSupportedBuild) {
    EXPECT_NE(EngineModuleConstants::compiled().wbemproxSHA256,
              sha256Text(readText(engineModule(testEngine(), "wbemprox.dll"))));
}

}  // namespace
}  // namespace qelvan
