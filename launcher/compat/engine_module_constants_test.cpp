#include "compat/engine_module_constants.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

// The launcher is built for the distribution's Wine 8.0 unless the package configures others.
TEST(EngineModuleConstants, CompiledDefaultsNameTheShippedEngine) {
    const EngineModuleConstants& constants = EngineModuleConstants::compiled();
    const std::map<std::string, std::string> originals = {
        {"comdlg32", "0944c514e77203775aa861da86bd61ad247c885c760298c00a7a4d74a4a9e7ee"},
        {"shell32", "d61007b12685f0cadc29679c0bc1bd03342459261023e05f2e62077e5ff14685"}};
    EXPECT_EQ(constants.fileDialogOriginals, originals);
    EXPECT_EQ(constants.wininetSHA256, "e24a9620584fe387ecac5e0644393dc7424a48a8c996ea79b36f329cac286abb");
    EXPECT_EQ(constants.wbemproxSHA256, "");
    EXPECT_EQ(constants.biosSerialOffset, 150924u);
    EXPECT_EQ(constants.biosMinimumSize, 150952u);
}

}  // namespace
}  // namespace qelvan
