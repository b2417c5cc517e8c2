#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "session/main_thread.h"

namespace qelvan::testing {

// A main thread the test drives: posted work waits until runPosted(); timers run when the test
// advances the time with advance(), in the order they fall due; background work runs at once,
// on the caller's thread (its results still wait for runPosted()), unless the test holds it
// with `holdBackground` and runs it later with runBackground().
class HandDrivenMainThread : public MainThread {
public:
    struct Scheduled : Timer {
        Scheduled(HandDrivenMainThread& owner, double interval, bool repeats, std::function<void()> fire)
            : owner(owner), interval(interval), repeats(repeats), due(owner.now + interval), fire(std::move(fire)) {
            owner.timers.push_back(this);
        }
        ~Scheduled() override { std::erase(owner.timers, this); }
        HandDrivenMainThread& owner;
        double interval;
        bool repeats;
        double due;
        std::function<void()> fire;
        bool spent = false;
    };

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(work));
    }
    std::unique_ptr<Timer> every(double seconds, std::function<void()> tick) override {
        return std::make_unique<Scheduled>(*this, seconds, true, std::move(tick));
    }
    std::unique_ptr<Timer> after(double seconds, std::function<void()> fire) override {
        return std::make_unique<Scheduled>(*this, seconds, false, std::move(fire));
    }

    void background(std::function<void()> work) override {
        if (holdBackground) {
            held.push_back(std::move(work));
            return;
        }
        work();
    }
    // Runs the background work held so far, in order.
    void runBackground() {
        std::vector<std::function<void()>> work;
        work.swap(held);
        for (auto& item : work) item();
    }

    // Runs the work posted so far (and what that work posts), in order.
    void runPosted() {
        for (;;) {
            std::vector<std::function<void()>> work;
            {
                std::lock_guard lock(mutex);
                work.swap(posted);
            }
            if (work.empty()) return;
            for (auto& item : work) item();
        }
    }
    // Moves the clock on by `seconds`, firing every timer that falls due on the way (each
    // repeating timer once per interval), with posted work run after each.
    void advance(double seconds) {
        const double end = now + seconds;
        for (;;) {
            Scheduled* next = nullptr;
            for (auto* timer : timers)
                if (!timer->spent && timer->due <= end + 1e-9 && (!next || timer->due < next->due)) next = timer;
            if (!next) break;
            now = next->due;
            if (next->repeats)
                next->due += next->interval;
            else
                next->spent = true;
            next->fire();  // may destroy `next`
            runPosted();
        }
        now = end;
        runPosted();
    }
    // Timers still scheduled.
    size_t pendingTimers() const {
        return static_cast<size_t>(std::count_if(timers.begin(), timers.end(), [](auto* t) { return !t->spent; }));
    }

    double now = 0;
    std::mutex mutex;
    std::vector<std::function<void()>> posted;
    std::vector<Scheduled*> timers;
    bool holdBackground = false;
    std::vector<std::function<void()>> held;
};

}  // namespace qelvan::testing
