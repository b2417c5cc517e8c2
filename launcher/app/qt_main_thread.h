#pragma once

#include <functional>
#include <memory>

#include "platform/worker_threads.h"
#include "session/main_thread.h"

namespace qelvan {

// The main thread of a Qt application: posted work is a queued call on the application object,
// timers are QTimers (they fire in modal loops and open menus too), background work runs on
// worker threads that the destructor waits for. A QCoreApplication must exist for the whole life
// of this object and of every timer it made.
class QtMainThread final : public MainThread {
public:
    void post(std::function<void()> work) override;
    std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) override;
    std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) override;
    void background(std::function<void()> work) override;

private:
    WorkerThreads workers_;
};

}  // namespace qelvan
