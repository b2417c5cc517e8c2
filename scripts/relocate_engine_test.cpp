// scripts/relocate-engine replaces only what it wrote itself: a mistyped destination must never
// cost the user a directory.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>

#include "support/test_support.h"

namespace qelvan::testing {
namespace {

// Runs the script with `destination` in `directory`; its exit status.
int relocateEngine(const std::string& destination, const fs::path& directory) {
    ChildProcessOptions options;
    options.executable = sourceDir() / "scripts/relocate-engine";
    options.arguments = {destination};
    // The child gets an environment built around the test home.
    options.environment = isolatedEnvironment(testHome());
    // A relative destination such as "engine" or "." resolves against this directory, so each case
    // stays inside its own work directory.
    options.currentDirectory = directory;
    options.nullOutput = true;
    return TestChild(options).waitUntilExit();
}

// Links are not followed: wine64 and wineserver must be regular files themselves, while
// x86_64-windows must be a link, whose target is not checked.
bool isEngine(const fs::path& directory) {
    return fs::is_regular_file(fs::symlink_status(directory / "lib/wine/wine64")) &&
           fs::is_regular_file(fs::symlink_status(directory / "lib/wine/wineserver")) &&
           fs::is_symlink(directory / "lib/wine/x86_64-windows");
}

// One row of the table: how the destination looks before the script runs, and what must be true
// afterwards.
struct Case {
    const char* name;
    // Prepares the work directory; returns the destination argument.
    std::function<std::string(const fs::path&)> arrange;
    // True expects exit status 0 and an engine at the destination; false expects exactly status 1,
    // so a script that ends with any other status fails the case too.
    bool accepted;
    // What must still be there afterwards, relative to the work directory.
    std::vector<std::string> kept;
};

// gtest prints a parameter through this operator, so a failure names its case.
std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class RelocateEngine : public ::testing::TestWithParam<Case> {};

TEST_P(RelocateEngine, ReplacesOnlyItsOwnOutput) {
    const Case& c = GetParam();
    TempDir work;
    // Must come before the run under test, since it creates what the script will find and may
    // itself run the script once.
    std::string destination = c.arrange(work.path());
    EXPECT_EQ(relocateEngine(destination, work.path()), c.accepted ? 0 : 1);
    if (c.accepted) {
        EXPECT_TRUE(isEngine(work / destination));
    }
    // Looks at the entry itself, so a kept link counts whatever has become of its target.
    for (const auto& item : c.kept) EXPECT_TRUE(fs::exists(fs::symlink_status(work / item))) << item;
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, RelocateEngine,
    ::testing::Values(
        Case{"Absent", [](const fs::path&) { return std::string("engine"); }, true, {}},
        Case{"EmptyDirectory",
             [](const fs::path& work) {
                 fs::create_directory(work / "engine");
                 return std::string("engine");
             },
             true, {}},
        Case{"OnlyEmptyDirectories",
             [](const fs::path& work) {
                 // Nested directories without a single file hold nothing to lose, so they are
                 // accepted like one empty directory.
                 fs::create_directories(work / "engine/lib/wine");
                 return std::string("engine");
             },
             true, {}},
        Case{"EarlierOutput",
             [](const fs::path& work) {
                 // This first run makes the output that the test's own run then has to replace.
                 EXPECT_EQ(relocateEngine("engine", work), 0);
                 return std::string("engine");
             },
             true, {}},
        Case{"EarlierOutputNamedWithADot",
             [](const fs::path& work) {
                 EXPECT_EQ(relocateEngine("engine", work), 0);
                 // The trailing dot names the same directory in another spelling, which must still
                 // be recognised as earlier output.
                 return std::string("engine/.");
             },
             true, {}},
        Case{"DirectoryOfTheUser",
             [](const fs::path& work) {
                 fs::create_directories(work / "documents");
                 writeText(work / "documents/letter.txt", "keep me");
                 return std::string("documents");
             },
             false, {"documents/letter.txt"}},
        Case{"CurrentDirectory",
             [](const fs::path& work) {
                 writeText(work / "letter.txt", "keep me");
                 // Here the destination is the work directory itself, which already holds a file.
                 return std::string(".");
             },
             false, {"letter.txt"}},
        Case{"EngineWithAFileOfTheUser",
             [](const fs::path& work) {
                 EXPECT_EQ(relocateEngine("engine", work), 0);
                 // With this file gone and a foreign one added, the tree still has an engine's
                 // layout, yet the script must refuse it: looking like an engine is not enough.
                 fs::remove(work / "engine/.relocated-engine");
                 writeText(work / "engine/notes.txt", "keep me");
                 return std::string("engine");
             },
             false, {"engine/notes.txt"}},
        Case{"File",
             [](const fs::path& work) {
                 writeText(work / "engine", "keep me");
                 return std::string("engine");
             },
             false, {"engine"}},
        Case{"LinkToADirectory",
             [](const fs::path& work) {
                 fs::create_directories(work / "target");
                 writeText(work / "target/letter.txt", "keep me");
                 // Both sides are checked afterwards: the link under its own name and the file in
                 // the directory it points to.
                 fs::create_directory_symlink(work / "target", work / "engine");
                 return std::string("engine");
             },
             false, {"engine", "target/letter.txt"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvan::testing
