#include "app/qt_application_shell.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include <utility>

#include "session/dock_application_delegate.h"

namespace qelvan {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

}  // namespace

QtApplicationShell::QtApplicationShell(Options options, WindowFocus& focus)
    : options_(std::move(options)), focus_(focus), panel_(focus) {}

QtApplicationShell::~QtApplicationShell() {
    delete runtimeWindow_;
    delete tray_;
    delete menu_;
}

void QtApplicationShell::finishLaunching() {
    if (launchCompleted_) return;
    launchCompleted_ = true;
    if (options_.didFinishLaunching) options_.didFinishLaunching();
}

void QtApplicationShell::terminate() {
    if (terminated_) return;
    // The delegate's rules may show an alert, and the timers and requests that run in its loop
    // may ask again (the session ended meanwhile, a signal came): the rules are asked once more
    // when the alert is gone, so no request is lost.
    if (terminating_) {
        askAgain_ = true;
        return;
    }
    auto self = delegate();
    bool now = false;
    do {
        askAgain_ = false;
        terminating_ = true;
        now = !self || self->shouldTerminate() == DockApplicationDelegate::TerminateReply::now;
        terminating_ = false;
    } while (!now && askAgain_ && !terminated_);
    if (now) end();
}

void QtApplicationShell::terminateWithoutAsking() {
    if (!terminated_) end();
}

void QtApplicationShell::end() {
    terminated_ = true;
    if (auto self = delegate()) self->willTerminate();
    // Ends every loop that runs, modal ones included; the pre-launch loop reads terminated().
    QCoreApplication::exit(0);
}

void QtApplicationShell::activateSelf() {
    if (runtimeWindow_ && runtimeWindow_->isVisible()) {
        runtimeWindow_->raise();
        runtimeWindow_->activateWindow();
        return;
    }
    if (QWidget* modal = QApplication::activeModalWidget(); modal != nullptr && modal->isVisible()) {
        focus_.activate(modal->winId());
        return;
    }
    activateNextWindow_ = true;
}

void QtApplicationShell::activateWhenShown(QWidget& window) {
    if (!std::exchange(activateNextWindow_, false)) return;
    // From the window's own loop, once Qt has sent its mapping: the window manager then
    // manages the window before the request reaches it.
    QTimer::singleShot(0, &window, [this, target = QPointer<QWidget>(&window)] {
        if (target) focus_.activate(target->winId());
    });
}

void QtApplicationShell::buildMenu(const std::string& displayName, bool withUpdateCommand) {
    displayName_ = text(displayName);
    delete menu_;
    menu_ = new QMenu;
    QAction* show = menu_->addAction(text("显示 " + displayName));
    connect(show, &QAction::triggered, this, [this] {
        if (auto self = delegate()) self->showClient();
    });
    if (withUpdateCommand) {
        QAction* update = menu_->addAction(QStringLiteral("检查 Mac 版本更新…"));
        connect(update, &QAction::triggered, this, [this] {
            if (auto self = delegate()) self->checkForUpdates();
        });
    }
    menu_->addSeparator();
    QAction* quit = menu_->addAction(text("退出 " + displayName));
    connect(quit, &QAction::triggered, this, [this] { terminate(); });

    // Made whether or not a tray is there now: a panel that starts after the launcher (a
    // desktop still logging in, a restarted panel) picks the icon up when it appears.
    if (tray_ == nullptr) {
        tray_ = new QSystemTrayIcon;
        tray_->setIcon(QIcon(QString::fromStdString(options_.icon.string())));
        // A click on the icon is the dock click; the context menu opens on its own.
        connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
            if (auto self = delegate()) self->shouldHandleReopen();
        });
    }
    tray_->setToolTip(text(displayName));
    tray_->setContextMenu(menu_);
    tray_->show();
}

int QtApplicationShell::alert(AlertStyle style, const std::string& message, const std::string& informative,
                              const std::vector<std::string>& buttons) {
    QMessageBox box;
    box.setWindowTitle(displayName_);
    switch (style) {
    case AlertStyle::informational: box.setIcon(QMessageBox::Information); break;
    case AlertStyle::warning: box.setIcon(QMessageBox::Warning); break;
    case AlertStyle::critical: box.setIcon(QMessageBox::Critical); break;
    }
    box.setText(text(message));
    box.setInformativeText(text(informative));
    std::vector<QPushButton*> added;
    // One role for all, so the button box keeps the given order.
    for (const auto& title : buttons) added.push_back(box.addButton(text(title), QMessageBox::ActionRole));
    if (added.empty()) added.push_back(box.addButton(QStringLiteral("好"), QMessageBox::ActionRole));
    box.setDefaultButton(added.front());
    // Escape answers with the last button, the one that declines.
    box.setEscapeButton(added.back());
    activateWhenShown(box);
    box.exec();
    for (std::size_t i = 0; i < added.size(); ++i)
        if (box.clickedButton() == added[i]) return static_cast<int>(i);
    return static_cast<int>(added.size()) - 1;
}

void QtApplicationShell::showRuntimeWindow(const std::string& heading, const std::string& details) {
    if (!runtimeWindow_) {
        RuntimeWindow::Actions actions;
        actions.retry = [this] {
            if (auto self = delegate()) self->openRosettaInstaller();
        };
        actions.quit = [this] { terminate(); };
        actions.shouldClose = [this] {
            auto self = delegate();
            return self ? self->runtimeWindowShouldClose() : true;
        };
        runtimeWindow_ = new RuntimeWindow(std::move(actions));
    }
    runtimeWindow_->setHeading(text(heading));
    runtimeWindow_->setDetails(text(details));
    runtimeWindow_->show();
    raiseRuntimeWindow();
    activateWhenShown(*runtimeWindow_);
}

void QtApplicationShell::setRuntimeHeading(const std::string& value) {
    if (runtimeWindow_) runtimeWindow_->setHeading(text(value));
}

void QtApplicationShell::setRuntimeDetails(const std::string& value) {
    if (runtimeWindow_) runtimeWindow_->setDetails(text(value));
}

void QtApplicationShell::setRuntimeRetryVisible(bool visible) {
    if (runtimeWindow_) runtimeWindow_->setRetryVisible(visible);
}

bool QtApplicationShell::runtimeWindowShown() const { return runtimeWindow_ && runtimeWindow_->isVisible(); }

void QtApplicationShell::raiseRuntimeWindow() {
    if (!runtimeWindow_) return;
    runtimeWindow_->raise();
    runtimeWindow_->activateWindow();
}

void QtApplicationShell::closeRuntimeWindow() {
    if (!runtimeWindow_) return;
    RuntimeWindow* window = runtimeWindow_;
    runtimeWindow_ = nullptr;
    window->closeForGood();
    // It may be closing from within its own close event or button.
    window->deleteLater();
}

}  // namespace qelvan
