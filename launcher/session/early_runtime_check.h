#pragma once

#include <filesystem>
#include <future>
#include <memory>
#include <mutex>

#include "core/rosetta_support.h"

namespace qelvan {

// The runtime check started before anything that does not need it (the toolkit, the launcher),
// so that start-up does not wait for the helper in turn. The check changes nothing, so a start
// that ends early (a hand-over to the running launcher) loses only the helper's run.
class EarlyRuntimeCheck {
public:
    static std::shared_ptr<EarlyRuntimeCheck> start(std::filesystem::path helper, int majorVersion,
                                                    Environment environment);
    // The early check's answer the first time (waiting for it if need be); a new check after
    // that, for whoever asks again.
    RosettaSupport::Status take();

private:
    EarlyRuntimeCheck(std::filesystem::path helper, int majorVersion, Environment environment);

    const std::filesystem::path helper_;
    const int majorVersion_;
    const Environment environment_;
    std::mutex mutex_;
    std::future<RosettaSupport::Status> early_;  // joined by its own destruction at the latest
};

}  // namespace qelvan
