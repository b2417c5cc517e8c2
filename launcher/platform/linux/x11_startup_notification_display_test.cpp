#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/startup_notification.h"
#include "support/startup_messages.h"
#include "support/xvfb_display.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;

TEST(X11StartupNotification, TheIdentityLeavesTheEnvironmentAndIsRemovedOnceOnCompletion) {
    testing::XvfbDisplay server;
    testing::StartupMessages desktop(server.name());
    // Longer than one piece of the message, with a space that must be quoted.
    ::setenv("DESKTOP_STARTUP_ID", "menu-launch 4242_TIME1234567", 1);
    auto startup = takeStartupNotification(server.name());
    EXPECT_EQ(std::getenv("DESKTOP_STARTUP_ID"), nullptr) << "children and the toolkit must not see it";
    startup->complete();
    startup->complete();
    EXPECT_EQ(desktop.waitFor(2, 1s), std::vector<std::string>{"remove: ID=\"menu-launch 4242_TIME1234567\""});
}

TEST(X11StartupNotification, WithoutAnIdentityOrADisplayNothingIsSent) {
    testing::XvfbDisplay server;
    testing::StartupMessages desktop(server.name());
    ::unsetenv("DESKTOP_STARTUP_ID");
    takeStartupNotification(server.name())->complete();
    ::setenv("DESKTOP_STARTUP_ID", "x", 1);
    takeStartupNotification(std::nullopt)->complete();
    takeStartupNotification(":9999")->complete();
    // Each completion has reached the server before it returns, so a last one that is sent
    // shows what came before it.
    ::setenv("DESKTOP_STARTUP_ID", "last", 1);
    takeStartupNotification(server.name())->complete();
    EXPECT_EQ(desktop.waitFor(1, 10s), std::vector<std::string>{"remove: ID=last"});
}

}  // namespace
}  // namespace qelvan
