/*
 * Runs a locale probe, built around a check program in the test binary directory, against a table
 * of environments and compares the answer for each. A second test points the probe at a path with
 * no program there. Together they keep two outcomes apart: a locale that does not load is an
 * answer, while a check that cannot run is an exception.
 */
#include <gtest/gtest.h>

#include "base/error.h"
#include "platform/locale_probe.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using Answer = LocaleProbe::Answer;

// The check runs in exactly the environment it is given, LOCPATH included, whatever this
// process's own environment says.
TEST(LocaleCheckProbe, AnswersForTheEnvironmentItIsGiven) {
    auto probe = makeLocaleProbe(testing::binaryDir() / kLocaleCheckFileName);
    const std::string compiled = testing::wineLocaleDirectory().string();
    struct Case {
        const char* name;
        Environment environment;
        Answer expected;
    };
    const std::vector<Case> cases = {
        {"compiled copy through LOCPATH", {{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", compiled}}, Answer::utf8},
        {"LANG alone", {{"LANG", "zh_CN.UTF-8"}, {"LOCPATH", compiled}}, Answer::utf8},
        {"stand-in", {{"LC_ALL", "zh_CN.UTF-8"}, {"LOCPATH", compiled + "/stand-in"}}, Answer::utf8},
        {"C", {{"LC_ALL", "C"}}, Answer::otherCharacterSet},
        {"an unknown locale", {{"LC_ALL", "xx_YY.UTF-8"}, {"LOCPATH", compiled}}, Answer::fails},
        // LC_ALL decides over LANG, as it does for Wine.
        {"LC_ALL over LANG", {{"LANG", "zh_CN.UTF-8"}, {"LC_ALL", "xx_YY.UTF-8"}, {"LOCPATH", compiled}},
         Answer::fails},
    };
    // One probe serves every case, so an answer must not depend on the environment loaded before
    // it; the case name in the message tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(probe->load(c.environment), c.expected) << c.name;
}

TEST(LocaleCheckProbe, AMissingCheckProgramIsAnErrorNotAnAnswer) {
    testing::TempDir dir;
    auto probe = makeLocaleProbe(dir / kLocaleCheckFileName);
    EXPECT_THROW(probe->load({{"LC_ALL", "C"}}), Error);
}

}  // namespace
}  // namespace qelvan
