#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qelvan {

// The self-update framework's window, titled "软件更新": what it says is decided by the
// framework (UpdateWindow::Content), how it looks by the toolkit. Used on the main thread.
class UpdateWindow {
public:
    enum class Action { install, close, cancel };
    struct Button {
        std::string title;
        Action action;
        bool operator==(const Button&) const = default;
    };
    enum class Progress { none, busy, bytes };
    struct Content {
        std::string heading;
        std::string details;
        // The release notes, in a box of their own, when there are any.
        std::optional<std::string> notes;
        Progress progress = Progress::none;
        std::uint64_t received = 0;
        std::uint64_t total = 0;
        // The first is the default button: Return chooses it. Escape and the close button of
        // the frame close the window.
        std::vector<Button> buttons;
        bool operator==(const Content&) const = default;
    };

    virtual ~UpdateWindow() = default;
    // Shows `content` and brings the window forward.
    virtual void present(const Content& content) = 0;
    // Changes what the window says without showing it (a download's progress).
    virtual void refresh(const Content& content) = 0;
    virtual bool isShown() const = 0;
    virtual void dismiss() = 0;
};

}  // namespace qelvan
