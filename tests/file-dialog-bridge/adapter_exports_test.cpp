// The adapters' export tables against the engine's modules they stand in for: every export of
// Wine's module, named or not, is offered at the same ordinal under the same name, and leads to
// Wine's module kept under the marked name, except the few entry points the adapter answers
// itself. Read from the built files (build/FileDialogBridge), so the generated tables, the
// linker and the shipped adapters are checked together.
#include <gtest/gtest.h>

#include <ostream>
#include <set>
#include <string>

#include "support/pe_exports.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

struct Adapter {
    std::string module;
    std::set<std::string> answered;
};

void PrintTo(const Adapter& adapter, std::ostream* out) { *out << adapter.module; }

class AdapterExports : public ::testing::TestWithParam<Adapter> {};

TEST_P(AdapterExports, EveryEngineExportIsOfferedAtItsOrdinalAndForwardedUnlessAnswered) {
    const Adapter& adapter = GetParam();
    const auto engine = peExports(fs::path(QELVAN_ENGINE_DIALOG_MODULES) / (adapter.module + ".dll"));
    const auto ours = peExports(binaryDir() / "FileDialogBridge" / (adapter.module + ".dll"));
    const std::string target = "qelvan_fd_" + adapter.module;
    ASSERT_FALSE(engine.empty());

    std::set<std::string> answeredSeen;
    int unnamed = 0;
    for (const auto& [ordinal, wine] : engine) {
        SCOPED_TRACE("ordinal " + std::to_string(ordinal) + " " + wine.name.value_or("(no name)"));
        const auto found = ours.find(ordinal);
        ASSERT_NE(found, ours.end());
        const PeExport& mine = found->second;
        EXPECT_EQ(mine.name, wine.name);
        if (!wine.name) {
            ++unnamed;
            EXPECT_EQ(mine.forwarder, target + ".#" + std::to_string(ordinal));
        } else if (adapter.answered.count(*wine.name)) {
            answeredSeen.insert(*wine.name);
            EXPECT_EQ(mine.forwarder, std::nullopt) << "answered by the adapter's own code";
        } else {
            EXPECT_EQ(mine.forwarder, target + "." + *wine.name);
        }
    }
    EXPECT_EQ(answeredSeen, adapter.answered);
    EXPECT_EQ(ours.size(), engine.size()) << "the adapter exports nothing Wine's module does not";
    if (adapter.module == "shell32") {
        EXPECT_GT(unnamed, 100) << "shell32 exports many functions by ordinal alone";
    }
}

INSTANTIATE_TEST_SUITE_P(
    FileDialogBridge, AdapterExports,
    ::testing::Values(Adapter{"comdlg32",
                              {"GetOpenFileNameW", "GetOpenFileNameA", "GetSaveFileNameW", "GetSaveFileNameA",
                               "CommDlgExtendedError", "DllGetClassObject"}},
                      Adapter{"shell32", {"SHBrowseForFolderW", "SHBrowseForFolderA", "SHBrowseForFolder"}}),
    [](const auto& info) { return info.param.module; });

}  // namespace
}  // namespace qelvan
