/*
 * Checks that a target survives the trip through JSON, that malformed JSON is refused with a
 * JSON-domain error, and that equality, hashing and ordering agree.
 */
#include "compat/registry_target.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

#include "base/error.h"

namespace qelvan {
namespace {

TEST(RegistryTarget, RoundTripsThroughJson) {
    // Four backslashes in the source are two in the string, as in the registry file; the raw JSON
    // below escapes them once more.
    RegistryTarget target{"user.reg", "Control Panel\\\\Desktop", "LogPixels"};
    nlohmann::json json = toJson(target);
    EXPECT_EQ(json, nlohmann::json::parse(
                        R"({"file":"user.reg","section":"Control Panel\\\\Desktop","name":"LogPixels"})"));
    EXPECT_EQ(registryTargetFromJson(json), target);
}

TEST(RegistryTarget, RejectsJsonOfAnotherShape) {
    for (const char* text : {R"([])", R"({"file":"user.reg","section":"A"})",
                             R"({"file":"user.reg","section":"A","name":3})", R"("user.reg")"}) {
        SCOPED_TRACE(text);
        try {
            registryTargetFromJson(nlohmann::json::parse(text));
            // Reached only when decoding did not throw.
            ADD_FAILURE() << "decoded";
        } catch (const Error& error) {
            EXPECT_EQ(error.domain(), domains::json);
        }
    }
}

TEST(RegistryTarget, ComparesEveryFieldExactly) {
    RegistryTarget a{"user.reg", "A", "x"};
    EXPECT_NE(a, (RegistryTarget{"user.reg", "a", "x"}));
    EXPECT_NE(a, (RegistryTarget{"system.reg", "A", "x"}));
    EXPECT_NE(a, (RegistryTarget{"user.reg", "A", "X"}));
    // The repeated target collapses, while x and X stay apart, leaving two elements in either
    // container.
    std::unordered_set<RegistryTarget> hashed{a, {"user.reg", "A", "X"}, a};
    std::set<RegistryTarget> ordered{a, {"user.reg", "A", "X"}, a};
    EXPECT_EQ(hashed.size(), 2u);
    EXPECT_EQ(ordered.size(), 2u);
}

}  // namespace
}  // namespace qelvan
