#pragma once

#include <functional>
#include <memory>

namespace qelvan {

// The application's main thread as core logic needs it: work posted to it from any thread, and
// repeating timers on it. The application implements it with its toolkit's event loop; tests
// implement it by hand and run posted work and timer ticks when they choose.
class MainThread {
public:
    // A running timer; destroying the handle stops it (no tick runs after that).
    class Timer {
    public:
        virtual ~Timer() = default;
    };

    virtual ~MainThread() = default;
    // Queues `work` to run on the main thread; callable from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Calls `tick` on the main thread every `seconds`, also while a modal window or a menu is up.
    virtual std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) = 0;
    // Calls `fire` once on the main thread after `seconds`, unless the handle is destroyed first.
    virtual std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) = 0;
};

}  // namespace qelvan
