#pragma once

#include <QObject>
#include <QtGlobal>

#include <functional>
#include <memory>

#include "platform/termination_signals.h"

class QSocketNotifier;

namespace qelvan {

// What ends the application from outside it: the desktop's termination signals (each one is
// handed to `ending`), and the loss of the display. Qt's X11 platform ends the process at once
// when its connection breaks, after a warning that says so; the watch takes that warning as
// the news, so `displayLost` runs before the process ends. Made as a child of the application
// object, where the warning's handler finds it; main thread only.
class SessionEndWatch final : public QObject {
public:
    // `terminationSignals` may be null (they could not be taken): the watch then only sees the display.
    SessionEndWatch(std::unique_ptr<TerminationSignals> terminationSignals, std::function<void()> ending,
                    std::function<void()> displayLost, QObject* application);
    // Puts back the message handler it replaced.
    ~SessionEndWatch() override;
    SessionEndWatch(const SessionEndWatch&) = delete;
    SessionEndWatch& operator=(const SessionEndWatch&) = delete;

    // Whether a message of Qt's is the news that the display's connection broke. The xcb
    // plugin warns in the default category on both of its paths (its own event loop and
    // Xlib's I/O error handler), so the text is all there is to go by.
    static bool isDisplayLoss(QtMsgType type, const QString& message);

private:
    static void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

    std::unique_ptr<TerminationSignals> signals_;
    QSocketNotifier* notifier_ = nullptr;
    std::function<void()> ending_;
    std::function<void()> displayLost_;
    QtMessageHandler previous_ = nullptr;
    bool displayLossHandled_ = false;
};

}  // namespace qelvan
