#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "session/main_thread.h"
#include "core/rosetta_support.h"

namespace qelvan {

// Repeats the runtime check once a second while the user installs the x86-64 runtime, and
// reports each accepted answer on the main thread. `ready` and `unsupportedSystem` end the
// polling. At most one probe is out at a time; answers of probes started before the last stop()
// are dropped (a generation stamp tells them apart). Every member is used on the main thread
// only; probe answers may arrive on any thread and are brought back there first.
class RosettaInstallationMonitor : public std::enable_shared_from_this<RosettaInstallationMonitor> {
public:
    using Status = RosettaSupport::Status;
    using Completion = std::function<void(Status)>;
    // Starts one check and calls the completion exactly once, on any thread.
    using Probe = std::function<void(Completion)>;

    // Held by its owner through a shared pointer: timer ticks and probe answers hold it weakly
    // and do nothing once it has been released. `mainThread` must outlive the monitor and every
    // probe it started (the application's main thread lives as long as the process).
    static std::shared_ptr<RosettaInstallationMonitor> make(MainThread& mainThread, Probe probe,
                                                            std::function<void(Status)> onStatus);

    // The standard probe: the check of `helper` as background work of `mainThread`, which must
    // outlive every probe.
    static Probe standardProbe(MainThread& mainThread, std::filesystem::path helper, int majorVersion,
                               Environment environment);

    // Stops, then polls every second and once at once.
    void start();
    // Ends polling; answers of probes already out are ignored.
    void stop();
    // One probe now, unless the monitor is stopped or a probe is already out.
    void poll();

    bool isRunning() const { return isRunning_; }
    bool checking() const { return checking_; }
    std::int64_t generation() const { return generation_; }

private:
    RosettaInstallationMonitor(MainThread& mainThread, Probe probe, std::function<void(Status)> onStatus)
        : mainThread_(mainThread), probe_(std::move(probe)), onStatus_(std::move(onStatus)) {}
    void accept(std::int64_t generation, const Status& status);

    MainThread& mainThread_;
    Probe probe_;
    std::function<void(Status)> onStatus_;
    std::unique_ptr<MainThread::Timer> timer_;
    std::int64_t generation_ = 0;
    bool checking_ = false;
    bool isRunning_ = false;
};

}  // namespace qelvan
