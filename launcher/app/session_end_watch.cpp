/*
 * Turns two outside events into callbacks on the main thread. Termination signals arrive through a
 * descriptor watched by Qt's event loop, which calls ending_. Loss of the display is recognised by
 * the text of a Qt warning in a process-wide message handler, which finds the watch by its object
 * name among the application's direct children. The constructor installs that handler and the
 * destructor restores the previous one, so lifetimes of several watches would have to nest.
 */
#include "app/session_end_watch.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>

#include <cstdio>

namespace qelvan {

namespace {

// Shared by the constructor and the handler's lookup; the two must agree or the loss of the
// display goes unnoticed.
const char* const kObjectName = "qelvan-session-end-watch";

}  // namespace

SessionEndWatch::SessionEndWatch(std::unique_ptr<TerminationSignals> terminationSignals, std::function<void()> ending,
                                 std::function<void()> displayLost, QObject* application)
    : QObject(application),
      signals_(std::move(terminationSignals)),
      ending_(std::move(ending)),
      displayLost_(std::move(displayLost)) {
    setObjectName(QString::fromLatin1(kObjectName));
    if (signals_) {
        notifier_ = new QSocketNotifier(signals_->descriptor(), QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, [this] {
            // The count is taken once, before the first callback, so ending_ runs once for each
            // signal reported in this read: two pending signals give two calls.
            for (std::size_t i = 0, count = signals_->pending().size(); i < count; ++i) ending_();
        });
    }
    previous_ = qInstallMessageHandler(&SessionEndWatch::handleMessage);
}

SessionEndWatch::~SessionEndWatch() { qInstallMessageHandler(previous_); }

bool SessionEndWatch::isDisplayLoss(QtMsgType type, const QString& message) {
    // Both the severity and the start of the text must match, so the same words at debug level, or
    // later in a message, do not count.
    return type == QtWarningMsg && message.startsWith(QLatin1String("The X11 connection broke"));
}

void SessionEndWatch::handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    // Found through the application object rather than kept anywhere else: the handler is a
    // plain function, and Qt ends the process right after this message, on the main thread.
    QCoreApplication* application = QCoreApplication::instance();
    // The thread check comes before the lookup because the object tree may be read on the
    // application's thread only. Warnings from other threads are just printed.
    if (isDisplayLoss(type, message) && application != nullptr &&
        QThread::currentThread() == application->thread()) {
        auto* watch = application->findChild<SessionEndWatch*>(QString::fromLatin1(kObjectName),
                                                              Qt::FindDirectChildrenOnly);
        if (watch != nullptr && !watch->displayLossHandled_) {
            // Set before the callback, so that a second such warning raised while displayLost_
            // runs does not call it again.
            watch->displayLossHandled_ = true;
            watch->displayLost_();
        }
    }
    // As Qt's own handler writes it.
    const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
    // Reached for every message, including the display warning, because this handler replaces the
    // previous one and does not call it.
    std::fprintf(stderr, "%s\n", text.constData());
}

}  // namespace qelvan
