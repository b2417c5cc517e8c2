#include "app/qt_main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <cmath>

namespace qelvan {

namespace {

class QtTimer final : public MainThread::Timer {
public:
    QtTimer(double seconds, bool repeating, std::function<void()> action) : action_(std::move(action)) {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setSingleShot(!repeating);
        timer_.setInterval(static_cast<int>(std::lround(seconds * 1000.0)));
        // The action may destroy this handle (a one-shot that clears its own field); a copy
        // keeps the function alive while it runs.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto action = action_;
            action();
        });
        timer_.start();
    }

private:
    std::function<void()> action_;
    QTimer timer_;
};

}  // namespace

void QtMainThread::post(std::function<void()> work) {
    // A thread that outlives the application (the process is ending) posts into nothing.
    QCoreApplication* application = QCoreApplication::instance();
    if (application == nullptr) return;
    QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
}

std::unique_ptr<MainThread::Timer> QtMainThread::every(double seconds, std::function<void()> tick) {
    return std::make_unique<QtTimer>(seconds, true, std::move(tick));
}

std::unique_ptr<MainThread::Timer> QtMainThread::after(double seconds, std::function<void()> fire) {
    return std::make_unique<QtTimer>(seconds, false, std::move(fire));
}

void QtMainThread::background(std::function<void()> work) { workers_.start(std::move(work)); }

}  // namespace qelvan
