#include "session/rosetta_installation_monitor.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "support/hand_driven_main_thread.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using Status = RosettaSupport::Status;
using testing::HandDrivenMainThread;

// Probes that the test answers by hand, in any order.
struct HandProbe {
    std::vector<RosettaInstallationMonitor::Completion> out;
    RosettaInstallationMonitor::Probe probe() {
        return [this](RosettaInstallationMonitor::Completion done) { out.push_back(std::move(done)); };
    }
};

TEST(RosettaInstallationMonitor, PollsEverySecondOneProbeAtATimeUntilReady) {
    HandDrivenMainThread main;
    HandProbe probes;
    std::vector<Status> reported;
    auto monitor = RosettaInstallationMonitor::make(main, probes.probe(), [&](Status s) { reported.push_back(s); });

    monitor->start();
    ASSERT_EQ(main.timers.size(), 1u);
    EXPECT_EQ(main.timers[0]->interval, 1.0);
    ASSERT_EQ(probes.out.size(), 1u);  // the first probe runs at once
    main.advance(1.0);
    EXPECT_EQ(probes.out.size(), 1u);  // a tick while a probe is out starts none

    probes.out[0](Status::installationRequired());
    EXPECT_TRUE(reported.empty());  // answers reach the monitor on the main thread only
    main.runPosted();
    EXPECT_EQ(reported, std::vector<Status>{Status::installationRequired()});
    EXPECT_TRUE(monitor->isRunning());

    main.advance(1.0);
    ASSERT_EQ(probes.out.size(), 2u);
    probes.out[1](Status::failure("x"));
    main.runPosted();
    main.advance(1.0);
    ASSERT_EQ(probes.out.size(), 3u);
    probes.out[2](Status::ready());
    main.runPosted();
    EXPECT_EQ(reported.back(), Status::ready());
    EXPECT_EQ(reported.size(), 3u);
    EXPECT_FALSE(monitor->isRunning());
    EXPECT_TRUE(main.timers.empty());
    main.advance(1.0);
    EXPECT_EQ(probes.out.size(), 3u);
}

TEST(RosettaInstallationMonitor, UnsupportedSystemEndsPollingToo) {
    HandDrivenMainThread main;
    HandProbe probes;
    std::vector<Status> reported;
    auto monitor = RosettaInstallationMonitor::make(main, probes.probe(), [&](Status s) { reported.push_back(s); });
    monitor->start();
    probes.out[0](Status::unsupportedSystem());
    main.runPosted();
    EXPECT_EQ(reported, std::vector<Status>{Status::unsupportedSystem()});
    EXPECT_FALSE(monitor->isRunning());
}

TEST(RosettaInstallationMonitor, AnswersOfAbandonedProbesAreDropped) {
    HandDrivenMainThread main;
    HandProbe probes;
    std::vector<Status> reported;
    auto monitor = RosettaInstallationMonitor::make(main, probes.probe(), [&](Status s) { reported.push_back(s); });
    monitor->start();
    monitor->start();  // restarts: the first probe is abandoned, a second one is out
    ASSERT_EQ(probes.out.size(), 2u);
    probes.out[0](Status::ready());
    main.runPosted();
    EXPECT_TRUE(reported.empty());
    EXPECT_TRUE(monitor->isRunning());
    EXPECT_TRUE(monitor->checking());

    monitor->stop();
    probes.out[1](Status::ready());
    main.runPosted();
    EXPECT_TRUE(reported.empty());
    monitor->poll();  // stopped: nothing
    EXPECT_EQ(probes.out.size(), 2u);

    // Released while a probe is out: the answer finds nothing and no timer is left.
    monitor->start();
    monitor.reset();
    EXPECT_TRUE(main.timers.empty());
    probes.out.back()(Status::ready());
    main.runPosted();
    EXPECT_TRUE(reported.empty());
}

TEST(RosettaInstallationMonitor, TheStandardProbeRunsTheCheckOffTheCallersThread) {
    HandDrivenMainThread main;
    main.holdBackground = true;
    std::vector<Status> reported;
    auto monitor = RosettaInstallationMonitor::make(
        main, RosettaInstallationMonitor::standardProbe(main, testing::runtimeCheckExecutable(), 12, {}),
        [&](Status s) { reported.push_back(s); });
    monitor->start();
    main.runPosted();
    // The check waits for the background, not on the caller's thread.
    EXPECT_TRUE(reported.empty());
    ASSERT_EQ(main.held.size(), 1u);
    main.runBackground();
    main.runPosted();
    EXPECT_EQ(reported, std::vector<Status>{Status::ready()});
}

}  // namespace
}  // namespace qelvan
