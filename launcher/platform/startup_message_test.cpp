/*
 * Checks the remove message against whole expected strings, one table row per kind of id.
 */
#include <gtest/gtest.h>

#include "platform/startup_notification.h"

namespace qelvan {
namespace {

TEST(StartupRemoveMessage, QuotesOnlyValuesThatNeedIt) {
    struct Case {
        std::string id;
        std::string message;
    };
    // The first and last rows stay bare: underscores, hyphens and bytes above ASCII do not trigger
    // quoting.
    for (const Case& c : std::vector<Case>{
             {"openbox-123-host-QelvanStudio_TIME42", "remove: ID=openbox-123-host-QelvanStudio_TIME42"},
             {"a b", "remove: ID=\"a b\""},
             {"say \"hi\"", "remove: ID=\"say \\\"hi\\\"\""},
             {"back\\slash", "remove: ID=\"back\\\\slash\""},
             {"中文-1", "remove: ID=中文-1"},
         })
        EXPECT_EQ(startupRemoveMessage(c.id), c.message) << c.id;
}

}  // namespace
}  // namespace qelvan
