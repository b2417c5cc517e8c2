#include "platform/termination_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

namespace qelvan {
namespace {

TEST(TerminationSignals, TheSignalsArriveAsEventsInsteadOfEndingTheProcess) {
    // Taken on a thread of its own, as the application takes them before its other threads
    // start; the process is signalled as a desktop would signal it.
    std::vector<int> arrived;
    std::thread taker([&] {
        auto signals = TerminationSignals::take();
        for (int signal : {SIGTERM, SIGHUP, SIGINT}) ::pthread_kill(pthread_self(), signal);
        pollfd wait{signals->descriptor(), POLLIN, 0};
        ASSERT_EQ(::poll(&wait, 1, 10000), 1);
        for (int i = 0; i < 50 && arrived.size() < 3; ++i) {
            auto more = signals->pending();
            arrived.insert(arrived.end(), more.begin(), more.end());
            if (arrived.size() < 3) ::poll(&wait, 1, 100);
        }
        EXPECT_TRUE(signals->pending().empty()) << "taken once";
    });
    taker.join();
    // Pending signals are taken in signal-number order.
    EXPECT_EQ(arrived, (std::vector<int>{SIGHUP, SIGINT, SIGTERM}));
}

}  // namespace
}  // namespace qelvan
