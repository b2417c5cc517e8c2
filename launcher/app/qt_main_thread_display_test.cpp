// The main thread over Qt's event loop: work posted from other threads, timers that stop with
// their handles.

#include "app/qt_main_thread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

#include "app_support/qt_display.h"

namespace qelvan {
namespace {

using namespace std::chrono_literals;

TEST(QtMainThread, WorkPostedFromAnotherThreadRunsOnTheMainThreadInOrder) {
    QtMainThread main;
    std::vector<int> order;
    bool onMain = true;
    // The join comes before any event processing, so all five calls are already queued when the
    // loop first runs. The lambdas then run one after another on the main thread, which is why
    // order and onMain need no lock.
    std::thread([&] {
        for (int i = 0; i < 5; ++i)
            main.post([&, i] {
                onMain = onMain && QThread::currentThread() == QCoreApplication::instance()->thread();
                order.push_back(i);
            });
    }).join();
    EXPECT_TRUE(order.empty()) << "posted work waits for the loop";
    ASSERT_TRUE(testing::processEventsUntil([&] { return order.size() == 5; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(onMain);
}

TEST(QtMainThread, TimersRepeatOrFireOnceAndStopWithTheirHandles) {
    QtMainThread main;
    int ticks = 0, fired = 0, cancelled = 0;
    auto every = main.every(0.02, [&] { ++ticks; });
    auto once = main.after(0.02, [&] { ++fired; });
    auto never = main.after(0.02, [&] { ++cancelled; });
    // Destroying the handle destroys the QTimer inside it before the loop has run once, so its
    // timeout has no chance to be delivered.
    never.reset();
    ASSERT_TRUE(testing::processEventsUntil([&] { return ticks >= 3; }));
    every.reset();
    const int stoppedAt = ticks;
    // A 20 ms timer still running would tick about seven times in 150 ms, and a one-shot that
    // repeated would push fired past 1.
    testing::processEventsFor(150ms);
    EXPECT_EQ(ticks, stoppedAt);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelled, 0);
}

TEST(QtMainThread, AOneShotMayDropItsOwnHandleWhileItRuns) {
    // The delegate clears the field holding a timer from within that timer's action.
    QtMainThread main;
    std::unique_ptr<MainThread::Timer> timer;
    int fired = 0;
    std::string seen;
    // text lives inside the closure, so reading it after timer.reset() works only because QtTimer
    // runs a copy of the action, not the member destroyed with the handle.
    timer = main.after(0.01, [&, text = std::string("captured")] {
        timer.reset();
        seen = text;
        ++fired;
    });
    ASSERT_TRUE(testing::processEventsUntil([&] { return fired == 1; }));
    EXPECT_EQ(seen, "captured");
    testing::processEventsFor(50ms);
    EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace qelvan
