/*
 * Checks the order in which locale sources are tried, the log line each outcome gives, and what
 * reaches Wine's environment. Most tests pair a temporary resources tree, whose directories decide
 * what may be tried at all, with a scripted probe that answers by LOCPATH and keeps every
 * environment it was asked about. The last test runs the real check program on compiled locales
 * instead, and skips itself where the machine would load zh_CN.UTF-8 unaided.
 */
#include "core/wine_locale.h"

#include <gtest/gtest.h>

#include <map>

#include "base/error.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;
using Answer = LocaleProbe::Answer;

// Answers by the LOCPATH it is asked about ("" for none) and records every environment.
class ScriptedProbe : public LocaleProbe {
public:
    // A LOCPATH that is not listed here answers `fails`, so a test lists just the places that
    // should load.
    std::map<std::string, Answer> answers;
    // Makes load throw instead of answering, after the environment has been recorded.
    bool broken = false;
    // Mutable because load is const in the interface, yet has to record its calls.
    mutable std::vector<Environment> asked;

    Answer load(const Environment& environment) const override {
        asked.push_back(environment);
        if (broken) throw Error(domains::launcher, 1, "区域设置检查无法启动");
        auto locpath = environment.find("LOCPATH");
        auto answer = answers.find(locpath == environment.end() ? "" : locpath->second);
        return answer == answers.end() ? Answer::fails : answer->second;
    }
};

// Resources with the bundle's locale directory and its stand-in, each only when asked for.
struct Resources {
    // Declared before `path`, which is built from it: members are initialised in declaration
    // order.
    testing::TempDir dir;
    fs::path path;
    Resources(bool compiled, bool standIn, const std::string& name = "Resources") : path(dir / name) {
        // An empty directory is enough, because choose only checks that the name exists and the
        // scripted probe never looks inside.
        if (compiled) fs::create_directories(path / WineLocale::kDirectory / WineLocale::kName);
        // This also creates WineLocale itself, but no zh_CN.UTF-8 directly in it, so the bundle's
        // copy still counts as missing.
        if (standIn) fs::create_directories(path / WineLocale::kStandInDirectory / WineLocale::kName);
    }
    std::string bundled() const { return (path / WineLocale::kDirectory).string(); }
    std::string standIn() const { return (path / WineLocale::kStandInDirectory).string(); }
};

// Runs choose once for each combination of directories present and probe answers, then compares
// the whole result, the environments probed and the environment applyTo produces.
TEST(WineLocale, ChoosesTheFirstSourceThatLoadsAndSaysWhy) {
    struct Case {
        const char* name;
        bool compiled, standIn;
        Answer bundle, system, standInAnswer;
        WineLocale::Source source;
        bool utf8;
        bool locpathIsBundle, locpathIsStandIn;
        std::string description;  // "<B>" and "<S>" stand for the two directories
    };
    const std::vector<Case> cases = {
        {"bundle loads", true, true, Answer::utf8, Answer::utf8, Answer::utf8, WineLocale::Source::bundle, true, true,
         false, "Wine locale source: bundle (LOCPATH=<B>)"},
        {"bundle fails, system loads", true, true, Answer::fails, Answer::utf8, Answer::utf8,
         WineLocale::Source::system, true, false, false, "Wine locale source: system (bundle: does not load)"},
        {"no bundle copy, system loads", false, false, Answer::utf8, Answer::utf8, Answer::utf8,
         WineLocale::Source::system, true, false, false, "Wine locale source: system (bundle: has none)"},
        {"neither, stand-in", true, true, Answer::otherCharacterSet, Answer::fails, Answer::utf8,
         WineLocale::Source::none, true, false, true,
         "Wine locale source: none (bundle: loads with another character set; system: does not load); C.UTF-8 "
         "stands in under that name, so Wine converts Unix names as UTF-8 (LOCPATH=<S>)"},
        {"neither, stand-in fails", true, true, Answer::fails, Answer::fails, Answer::fails, WineLocale::Source::none,
         false, false, false,
         "Wine locale source: none (bundle: does not load; system: does not load; no C.UTF-8 to stand in); Wine "
         "converts Unix names as ASCII"},
        {"nothing in the bundle", false, false, Answer::utf8, Answer::fails, Answer::utf8, WineLocale::Source::none,
         false, false, false,
         "Wine locale source: none (bundle: has none; system: does not load; no C.UTF-8 to stand in); Wine "
         "converts Unix names as ASCII"},
    };
    for (const auto& c : cases) {
        Resources resources(c.compiled, c.standIn);
        ScriptedProbe probe;
        // The empty key answers the system attempt, since `user` below has no LOCPATH to inherit.
        probe.answers = {{resources.bundled(), c.bundle}, {"", c.system}, {resources.standIn(), c.standInAnswer}};
        // LANG starts as another locale to show that it is overridden, and PATH is there to show
        // that unrelated variables survive.
        const Environment user = {{"PATH", "/usr/bin"}, {"LANG", "en_US.UTF-8"}};
        WineLocale locale = WineLocale::choose(resources.path, user, testing::hostFiles(), probe);

        std::string expected = c.description;
        // The 3 is the length of the placeholder; the real paths are known only once the temporary
        // directory exists.
        if (auto at = expected.find("<B>"); at != std::string::npos) expected.replace(at, 3, resources.bundled());
        if (auto at = expected.find("<S>"); at != std::string::npos) expected.replace(at, 3, resources.standIn());
        EXPECT_EQ(locale.description, expected) << c.name;
        EXPECT_EQ(locale.source, c.source) << c.name;
        EXPECT_EQ(locale.utf8, c.utf8) << c.name;
        std::optional<std::string> locpath;
        if (c.locpathIsBundle) locpath = resources.bundled();
        if (c.locpathIsStandIn) locpath = resources.standIn();
        EXPECT_EQ(locale.locationPath, locpath) << c.name;

        // Every check ran in the environment Wine gets: the user's, the locale forced.
        ASSERT_FALSE(probe.asked.empty()) << c.name;
        for (const auto& asked : probe.asked) {
            EXPECT_EQ(asked.at("LANG"), "zh_CN.UTF-8") << c.name;
            EXPECT_EQ(asked.at("LC_ALL"), "zh_CN.UTF-8") << c.name;
            EXPECT_EQ(asked.at("PATH"), "/usr/bin") << c.name;
        }

        Environment wine = user;
        locale.applyTo(wine);
        EXPECT_EQ(wine.at("LANG"), "zh_CN.UTF-8") << c.name;
        EXPECT_EQ(wine.at("LC_ALL"), "zh_CN.UTF-8") << c.name;
        // `user` had no LOCPATH, so one found here was set by applyTo; comparing optionals also
        // demands that it be absent when none was chosen.
        EXPECT_EQ(wine.count("LOCPATH") ? std::optional(wine.at("LOCPATH")) : std::nullopt, locpath) << c.name;
    }
}

TEST(WineLocale, TheSystemCaseKeepsTheUsersOwnLocationPath) {
    Resources resources(false, true);
    ScriptedProbe probe;
    // No compiled copy exists, so the bundle is skipped, and the user's own path is the one place
    // that loads. Reaching it proves the system attempt left LOCPATH as it was.
    probe.answers = {{"/home/u/locales", Answer::utf8}};
    const Environment user = {{"LOCPATH", "/home/u/locales"}};
    WineLocale locale = WineLocale::choose(resources.path, user, testing::hostFiles(), probe);
    EXPECT_EQ(locale.source, WineLocale::Source::system);
    Environment wine = user;
    locale.applyTo(wine);
    // locationPath is absent for the system source, so applyTo must leave this variable untouched.
    EXPECT_EQ(wine.at("LOCPATH"), "/home/u/locales");
}

TEST(WineLocale, ABundlePathWithAColonIsNeverHandedToLocationPath) {
    Resources resources(true, true, "Qelvan:Apps");
    ScriptedProbe probe;
    // Both directories would load if asked about, so only the colon check can keep them out. The
    // system attempt has no entry and fails, which leaves the source at none.
    probe.answers = {{resources.bundled(), Answer::utf8}, {resources.standIn(), Answer::utf8}};
    WineLocale locale = WineLocale::choose(resources.path, {}, testing::hostFiles(), probe);
    EXPECT_EQ(locale.source, WineLocale::Source::none);
    EXPECT_FALSE(locale.locationPath);
    EXPECT_NE(locale.description.find("bundle: its path holds a colon, which LOCPATH cannot carry"), std::string::npos)
        << locale.description;
    // The system attempt is the one probe left, and it starts from an empty environment, so a
    // LOCPATH here could only be one of the rejected paths.
    for (const auto& asked : probe.asked) EXPECT_FALSE(asked.count("LOCPATH"));
}

TEST(WineLocale, AProbeWithoutAnswerLeavesTheBundlesCopyUncheckedAndSaysSo) {
    // With the copy present the first probe throws on the bundle attempt; without it the bundle is
    // skipped and the system attempt throws. The guess differs accordingly.
    for (bool compiled : {true, false}) {
        Resources resources(compiled, true);
        ScriptedProbe probe;
        probe.broken = true;
        WineLocale locale = WineLocale::choose(resources.path, {}, testing::hostFiles(), probe);
        // An unchecked guess must not claim UTF-8, even when it names the bundle's copy.
        EXPECT_FALSE(locale.utf8);
        if (compiled) {
            EXPECT_EQ(locale.locationPath, resources.bundled());
            EXPECT_EQ(locale.description, "Wine locale source: bundle, unchecked (区域设置检查无法启动) (LOCPATH=" +
                                              resources.bundled() + ")");
        } else {
            EXPECT_FALSE(locale.locationPath);
            EXPECT_EQ(locale.description, "Wine locale source: system, unchecked (区域设置检查无法启动)");
        }
    }
}

// The real check program against this machine, which has no zh_CN.UTF-8 of its own: the
// build's compiled copy loads, the stand-in loads where the copy is missing, and nothing
// loads without either.
TEST(WineLocale, OnThisMachineTheBundleCopyOrTheStandInLoads) {
    auto probe = makeLocaleProbe(testing::binaryDir() / kLocaleCheckFileName);
    const Environment user = {{"PATH", "/usr/bin:/bin"}};
    if (probe->load({{"LC_ALL", "zh_CN.UTF-8"}}) == LocaleProbe::Answer::utf8)
        GTEST_SKIP() << "this machine has a zh_CN.UTF-8 of its own";

    testing::TempDir dir;
    // The space shows that such a path works as it is in LOCPATH, where only a colon separates
    // entries.
    const fs::path resources = dir / "With Spaces/Resources";
    fs::create_directories(resources);
    fs::create_directory_symlink(testing::wineLocaleDirectory(), resources / WineLocale::kDirectory);
    WineLocale bundled = WineLocale::choose(resources, user, testing::hostFiles(), *probe);
    EXPECT_EQ(bundled.source, WineLocale::Source::bundle) << bundled.description;
    EXPECT_TRUE(bundled.utf8);

    // Only the stand-in: a resources directory holding the build's stand-in alone.
    const fs::path standInOnly = dir / "stand-in-only";
    fs::create_directories(standInOnly / WineLocale::kDirectory);
    fs::create_directory_symlink(testing::wineLocaleDirectory() / "stand-in", standInOnly / WineLocale::kStandInDirectory);
    WineLocale standIn = WineLocale::choose(standInOnly, user, testing::hostFiles(), *probe);
    EXPECT_EQ(standIn.source, WineLocale::Source::none);
    EXPECT_TRUE(standIn.utf8) << standIn.description;
    EXPECT_EQ(standIn.locationPath, (standInOnly / WineLocale::kStandInDirectory).string());

    // This directory is never created, so both directory checks fail and only the system attempt
    // reaches the probe.
    WineLocale nothing = WineLocale::choose(dir / "empty", user, testing::hostFiles(), *probe);
    EXPECT_FALSE(nothing.utf8);
    EXPECT_NE(nothing.description.find("Wine converts Unix names as ASCII"), std::string::npos) << nothing.description;
}

}  // namespace
}  // namespace qelvan
