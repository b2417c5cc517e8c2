#include "app/qt_update_window.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace qelvan {

namespace {

QString text(const std::string& value) { return QString::fromStdString(value); }

constexpr int kColumnWidth = 420;

}  // namespace

QtUpdateWindow::QtUpdateWindow(const std::filesystem::path& icon, std::function<void(Action)> act)
    : QDialog(nullptr), act_(std::move(act)) {
    setWindowTitle(QStringLiteral("软件更新"));
    setModal(false);

    auto* image = new QLabel(this);
    QPixmap pixmap(QString::fromStdString(icon.string()));
    if (!pixmap.isNull()) image->setPixmap(pixmap.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    image->setFixedSize(64, 64);

    heading_ = new QLabel(this);
    QFont bold = heading_->font();
    bold.setBold(true);
    bold.setPointSize(15);
    heading_->setFont(bold);
    heading_->setWordWrap(true);
    details_ = new QLabel(this);
    details_->setWordWrap(true);
    notes_ = new QTextBrowser(this);
    notes_->setFixedHeight(140);
    // Return belongs to the default button, not to the notes.
    notes_->setFocusPolicy(Qt::NoFocus);
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);

    buttonRow_ = new QHBoxLayout;
    buttonRow_->setSpacing(8);
    buttonRow_->addStretch(1);

    // The text column has one width, so the window's height follows what each state shows.
    for (QWidget* widget : std::initializer_list<QWidget*>{heading_, details_, notes_, progress_})
        widget->setFixedWidth(kColumnWidth);
    auto* column = new QVBoxLayout;
    column->setSpacing(12);
    column->addWidget(heading_);
    column->addWidget(details_);
    column->addWidget(notes_);
    column->addWidget(progress_);
    column->addLayout(buttonRow_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 20, 20, 16);
    row->setSpacing(16);
    row->addWidget(image, 0, Qt::AlignTop);
    row->addLayout(column, 1);
    row->setSizeConstraint(QLayout::SetFixedSize);
}

void QtUpdateWindow::refresh(const Content& content) {
    heading_->setText(text(content.heading));
    details_->setText(text(content.details));
    details_->setVisible(!content.details.empty());
    notes_->setVisible(content.notes.has_value());
    if (content.notes && (!shown_.notes || *shown_.notes != *content.notes)) notes_->setPlainText(text(*content.notes));
    progress_->setVisible(content.progress != Progress::none);
    if (content.progress == Progress::busy) {
        progress_->setRange(0, 0);
    } else if (content.progress == Progress::bytes) {
        // Per mille: an int cannot hold every byte count.
        progress_->setRange(0, 1000);
        progress_->setValue(content.total == 0 ? 0 : static_cast<int>(content.received * 1000 / content.total));
    }
    if (content.buttons != shown_.buttons || buttons_.empty() != content.buttons.empty()) {
        for (QPushButton* button : buttons_) delete button;
        buttons_.clear();
        // Right-aligned in reverse, so that the default button is the last one.
        for (auto it = content.buttons.rbegin(); it != content.buttons.rend(); ++it) {
            auto* button = new QPushButton(text(it->title), this);
            // Return always chooses the default button, whichever button has the focus.
            button->setAutoDefault(false);
            const Action action = it->action;
            connect(button, &QPushButton::clicked, this, [this, action] {
                if (act_) act_(action);
            });
            buttonRow_->addWidget(button);
            // Shown now rather than by the layout later, so that the focus can go to it at once.
            button->show();
            buttons_.insert(buttons_.begin(), button);
        }
        if (!buttons_.empty()) {
            buttons_.front()->setAutoDefault(true);
            buttons_.front()->setDefault(true);
            buttons_.front()->setFocus();
        }
    }
    shown_ = content;
}

void QtUpdateWindow::present(const Content& content) {
    refresh(content);
    if (!placed_) {
        placed_ = true;
        layout()->activate();
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    show();
    raise();
    activateWindow();
    if (!buttons_.empty()) buttons_.front()->setFocus();
}

void QtUpdateWindow::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Shown again, the window would give the focus back to whatever had it when it was hidden.
    if (!buttons_.empty()) buttons_.front()->setFocus();
}

}  // namespace qelvan
