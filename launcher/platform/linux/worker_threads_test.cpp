/*
 * Checks that destroying the owner waits for threads still at work, and that many short pieces of
 * work all run.
 */
#include "platform/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace qelvan {
namespace {

TEST(WorkerThreads, TheOwnerWaitsForWorkStillRunning) {
    std::atomic<int> done{0};
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    {
        WorkerThreads workers;
        for (int i = 0; i < 3; ++i)
            workers.start([&done, gate] {
                gate.wait();
                ++done;
            });
        // No increment can happen before this; the destructor runs at the closing brace and has to
        // wait for all three before the count is read.
        release.set_value();
    }
    EXPECT_EQ(done.load(), 3);
}

TEST(WorkerThreads, FinishedThreadsAreJoinedAsNewOnesStart) {
    WorkerThreads workers;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) {
        std::promise<void> finished;
        auto future = finished.get_future();
        workers.start([&done, &finished] {
            ++done;
            finished.set_value();
        });
        // The future is ready before the thread flags its entry, so the next start() may leave
        // that thread to a later call.
        future.wait();
    }
    workers.joinAll();
    EXPECT_EQ(done.load(), 50);
}

}  // namespace
}  // namespace qelvan
