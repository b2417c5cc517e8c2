#include <gtest/gtest.h>

#include "platform/window_focus.h"
#include "support/xvfb_display.h"

namespace qelvan {
namespace {

// With a window manager the focus is exercised by the file dialog's display tests; here only
// what must hold without one.
TEST(X11WindowFocusTest, NothingIsActiveWithoutAWindowManagerOrADisplay) {
    testing::XvfbDisplay server;
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(server.name()), std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>(":9999")}) {
        SCOPED_TRACE(display.value_or("(none)"));
        auto focus = makeWindowFocus(display);
        EXPECT_EQ(focus->activeWindow(), std::nullopt);
        // Nobody to ask: no effect and no error, also for a window that does not exist.
        focus->activate(0x12345);
        EXPECT_EQ(focus->activeWindow(), std::nullopt);
    }
}

}  // namespace
}  // namespace qelvan
