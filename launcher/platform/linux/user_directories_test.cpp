/*
 * Checks the order of preference for the temporary directory and the reasons for which a candidate
 * is passed over.
 */
#include "platform/user_directories.h"

#include <gtest/gtest.h>

namespace qelvan {
namespace {

// Most rows spoil only the first variable, so the second must be chosen; the colon row spoils
// both, which leads to "/tmp" just as an empty environment does.
TEST(UserTemporaryDirectory, FirstAbsoluteCandidateThatCanCarryAPreloadedLibrary) {
    struct Row {
        const char* what;
        Environment environment;
        const char* expected;
    } rows[] = {
        {"runtime directory", {{"XDG_RUNTIME_DIR", "/run/user/1000"}, {"TMPDIR", "/var/tmp"}}, "/run/user/1000"},
        {"relative runtime directory", {{"XDG_RUNTIME_DIR", "run"}, {"TMPDIR", "/var/tmp"}}, "/var/tmp"},
        {"empty runtime directory", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/var/tmp"}}, "/var/tmp"},
        // The dynamic loader would split the bridge's path there.
        {"space", {{"XDG_RUNTIME_DIR", "/run/my user"}, {"TMPDIR", "/var/tmp"}}, "/var/tmp"},
        {"colon", {{"XDG_RUNTIME_DIR", "/run/a:b"}, {"TMPDIR", "/tmp/x y"}}, "/tmp"},
        {"nothing set", {}, "/tmp"},
    };
    for (const auto& row : rows) EXPECT_EQ(userTemporaryDirectory(row.environment), row.expected) << row.what;
}

}  // namespace
}  // namespace qelvan
