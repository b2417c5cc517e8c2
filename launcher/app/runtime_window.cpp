/*
 * Builds the fixed-size window shown during the runtime installation and forwards its buttons to
 * the callbacks in Actions. The window makes no decisions about the installation: its owner sets
 * the texts and shows the retry button through the setters. Closing goes through closeEvent(),
 * which asks shouldClose unless closeForGood() has set closing_ first.
 */
#include "app/runtime_window.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace qelvan {

// CustomizeWindowHint drops the default decorations, so the title and the close button named here
// are the ones requested. The window has no parent, so it is a top-level window whose lifetime is
// up to its creator.
RuntimeWindow::RuntimeWindow(Actions actions)
    : QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint |
                           Qt::MSWindowsFixedSizeDialogHint),
      actions_(std::move(actions)) {
    setWindowTitle(QStringLiteral("准备运行环境"));
    setFixedSize(480, 230);

    heading_ = new QLabel(this);
    // font() gives a read-only reference, so a copy is changed and set back.
    QFont bold = heading_->font();
    bold.setBold(true);
    bold.setPointSize(17);
    heading_->setFont(bold);
    // An indeterminate bar: Qt's own busy indicator, animated by the style.
    busy_ = new QProgressBar(this);
    busy_->setRange(0, 0);
    busy_->setTextVisible(false);
    busy_->setFixedSize(48, 12);
    // The two row layouts are created without a parent; adding them to `stack` below hands them
    // over to it.
    auto* headingRow = new QHBoxLayout;
    headingRow->setSpacing(10);
    headingRow->addWidget(heading_, 0, Qt::AlignVCenter);
    headingRow->addWidget(busy_, 0, Qt::AlignVCenter);
    headingRow->addStretch(1);

    details_ = new QLabel(this);
    details_->setWordWrap(true);
    // A palette role instead of a fixed colour keeps the dimmed text in step with the desktop's
    // theme.
    details_->setForegroundRole(QPalette::PlaceholderText);

    retry_ = new QPushButton(QStringLiteral("重新打开安装窗口"), this);
    retry_->setVisible(false);
    quit_ = new QPushButton(QStringLiteral("退出客户端"), this);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    buttonRow->addWidget(retry_);
    buttonRow->addWidget(quit_);
    buttonRow->addStretch(1);
    connect(retry_, &QPushButton::clicked, this, [this] {
        // The callbacks are optional: calling an empty std::function would throw, so a missing one
        // makes the click do nothing.
        if (actions_.retry) actions_.retry();
    });
    connect(quit_, &QPushButton::clicked, this, [this] {
        if (actions_.quit) actions_.quit();
    });

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(24, 0, 24, 0);
    stack->setSpacing(20);
    // This stretch and the equal one at the end share the spare height, which keeps the content
    // vertically centred as the details wrap.
    stack->addStretch(1);
    stack->addLayout(headingRow);
    stack->addWidget(details_);
    stack->addLayout(buttonRow);
    stack->addStretch(1);

    // There may be no screen, and then the position is left to the window system. On a free area
    // of 1920 by 1080 at the origin the centre is (959, 539), so the 480 by 230 window moves to
    // (719, 424). This relies on the fixed size set above.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
}

void RuntimeWindow::setHeading(const QString& text) { heading_->setText(text); }
void RuntimeWindow::setDetails(const QString& text) { details_->setText(text); }
void RuntimeWindow::setRetryVisible(bool visible) { retry_->setVisible(visible); }

void RuntimeWindow::closeForGood() {
    // Must be set before close(), which delivers closeEvent() during the call; otherwise
    // shouldClose would be asked and could refuse.
    closing_ = true;
    close();
}

void RuntimeWindow::closeEvent(QCloseEvent* event) {
    // Without a shouldClose callback the request is refused, so the window then closes through
    // closeForGood() alone.
    if (closing_ || (actions_.shouldClose && actions_.shouldClose())) {
        event->accept();
        return;
    }
    event->ignore();
}

}  // namespace qelvan
