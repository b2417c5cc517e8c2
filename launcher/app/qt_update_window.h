#pragma once

#include <QDialog>

#include <filesystem>
#include <functional>
#include <vector>

#include "session/update_window.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QHBoxLayout;
class QTextBrowser;

namespace qelvan {

// The self-update window, "软件更新": the application's icon beside a heading, the details,
// the release notes in a scrolling box, a progress bar, and the buttons, right-aligned with the
// default one last. A dialog without a parent that blocks nothing: Return presses the default
// button, Escape and the frame's close button hide it.
class QtUpdateWindow final : public QDialog, public UpdateWindow {
    Q_OBJECT
public:
    QtUpdateWindow(const std::filesystem::path& icon, std::function<void(Action)> act);

    void present(const Content& content) override;
    void refresh(const Content& content) override;
    bool isShown() const override { return isVisible(); }
    void dismiss() override { hide(); }

    // For tests.
    QLabel* heading() const { return heading_; }
    QLabel* details() const { return details_; }
    QTextBrowser* notes() const { return notes_; }
    QProgressBar* progress() const { return progress_; }
    const std::vector<QPushButton*>& buttons() const { return buttons_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::function<void(Action)> act_;
    Content shown_;
    QLabel* heading_;
    QLabel* details_;
    QTextBrowser* notes_;
    QProgressBar* progress_;
    QHBoxLayout* buttonRow_;
    std::vector<QPushButton*> buttons_;
    // Centred once; shown again, the window stays where the user left it.
    bool placed_ = false;
};

}  // namespace qelvan
