#pragma once

#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;
class QProgressBar;

namespace qelvan {

// The small window shown while the x86-64 runtime is installed: a heading beside a busy
// indicator, the details below, then "重新打开安装窗口" (hidden at first) and "退出客户端".
// 480 by 230, not resizable. Its close button asks `shouldClose` and closes only on true.
class RuntimeWindow final : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> retry;
        std::function<void()> quit;
        std::function<bool()> shouldClose;
    };

    explicit RuntimeWindow(Actions actions);

    void setHeading(const QString& text);
    void setDetails(const QString& text);
    void setRetryVisible(bool visible);
    // Closes without asking (the application closes it when start-up moves on).
    void closeForGood();

    QLabel* heading() const { return heading_; }
    QLabel* details() const { return details_; }
    QPushButton* retry() const { return retry_; }
    QPushButton* quit() const { return quit_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Actions actions_;
    QLabel* heading_;
    QProgressBar* busy_;
    QLabel* details_;
    QPushButton* retry_;
    QPushButton* quit_;
    bool closing_ = false;
};

}  // namespace qelvan
