#pragma once

#include <functional>
#include <memory>

namespace qelvan {

// The application's main thread as core logic needs it: work posted to it from any thread,
// repeating timers on it, and blocking work sent away from it. The application implements it
// with its toolkit's event loop and worker threads it joins when it ends; tests implement it by
// hand and run posted work, timer ticks and background work when they choose.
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
    // Runs `work` away from the main thread: work that blocks (a runtime check, the bootstrap,
    // an installer, a download) and hands its results back with post(). Every piece of work
    // ends before the main thread does, so it must end within a bounded time.
    virtual void background(std::function<void()> work) = 0;
};

}  // namespace qelvan
