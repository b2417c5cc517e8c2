#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qelvan {

// The desktop's feedback while an application starts from its menu entry (a busy cursor, a
// "starting" entry in the task bar), which lasts until the application says its start has
// completed or the desktop gives up waiting.
class StartupNotification {
public:
    virtual ~StartupNotification() = default;
    // Tells the desktop that the start has completed. Once: later calls, and a start that
    // came without feedback, do nothing.
    virtual void complete() = 0;
};

// Takes this process's start-up identity (DESKTOP_STARTUP_ID) out of its environment, so that
// neither the toolkit's first window nor a child completes the feedback early, and returns the
// notification that completes it on the named X display (":N"). Call it before any thread
// starts.
std::unique_ptr<StartupNotification> takeStartupNotification(std::optional<std::string> displayName);

// The message that ends the feedback for `id`: "remove: ID=<id>", the value quoted (with \ before
// " and \) when it holds a space, a quote or a backslash.
std::string startupRemoveMessage(std::string_view id);

}  // namespace qelvan
