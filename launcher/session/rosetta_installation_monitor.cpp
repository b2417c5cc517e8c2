/*
 * Asks again and again whether the runtime is usable and hands the answers to one callback. Each
 * round goes from poll() through the probe, which may answer on another thread, back to the main
 * thread and into accept(). The running flag, the checking flag and the generation decide there
 * whether the answer still counts, and they are touched on the main thread only, so no lock is
 * needed.
 */
#include "session/rosetta_installation_monitor.h"

namespace qelvan {

std::shared_ptr<RosettaInstallationMonitor> RosettaInstallationMonitor::make(MainThread& mainThread, Probe probe,
                                                                             std::function<void(Status)> onStatus) {
    // The constructor is private, which std::make_shared could not call; shared ownership is
    // needed because weak_from_this() yields nothing usable without it.
    return std::shared_ptr<RosettaInstallationMonitor>(
        new RosettaInstallationMonitor(mainThread, std::move(probe), std::move(onStatus)));
}

RosettaInstallationMonitor::Probe RosettaInstallationMonitor::standardProbe(MainThread& mainThread,
                                                                            std::filesystem::path helper,
                                                                            int majorVersion,
                                                                            Environment environment) {
    MainThread* main = &mainThread;
    return [main, helper = std::move(helper), majorVersion, environment = std::move(environment)](Completion done) {
        // The check sleeps for up to five seconds: never on the main thread.
        main->background([helper, majorVersion, environment, done = std::move(done)] {
            done(RosettaSupport::check(helper, majorVersion, environment));
        });
    };
}

void RosettaInstallationMonitor::start() {
    // Clears `checking_` as well, so that a probe left over from the previous run does not hold
    // back the first poll below.
    stop();
    isRunning_ = true;
    std::weak_ptr<RosettaInstallationMonitor> weak = weak_from_this();
    timer_ = mainThread_.every(1.0, [weak] {
        if (auto monitor = weak.lock()) monitor->poll();
    });
    poll();
}

void RosettaInstallationMonitor::stop() {
    timer_.reset();
    // A probe started under generation 1 answers with 1; after this the current value is 2 and
    // accept() drops it.
    ++generation_;
    checking_ = false;
    isRunning_ = false;
}

void RosettaInstallationMonitor::poll() {
    if (!isRunning_ || checking_) return;
    // Set before the probe is called, so a second poll cannot start another one in the meantime.
    checking_ = true;
    const std::int64_t generation = generation_;
    std::weak_ptr<RosettaInstallationMonitor> weak = weak_from_this();
    MainThread* mainThread = &mainThread_;
    probe_([weak, generation, mainThread](Status status) {
        mainThread->post([weak, generation, status] {
            if (auto monitor = weak.lock()) monitor->accept(generation, status);
        });
    });
}

void RosettaInstallationMonitor::accept(std::int64_t generation, const Status& status) {
    if (!isRunning_ || generation != generation_) return;
    checking_ = false;
    // Stops before the callback runs, so a start() made from inside the callback is not undone
    // afterwards.
    if (status.kind == Status::Kind::ready || status.kind == Status::Kind::unsupportedSystem) stop();
    onStatus_(status);
}

}  // namespace qelvan
