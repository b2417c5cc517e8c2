/*
 * Runs the runtime check on its own thread from start() and lets the first take() collect that
 * run's result; later calls run the check again on the caller's thread.
 */
#include "session/early_runtime_check.h"

namespace qelvan {

EarlyRuntimeCheck::EarlyRuntimeCheck(std::filesystem::path helper, int majorVersion, Environment environment)
    : helper_(std::move(helper)), majorVersion_(majorVersion), environment_(std::move(environment)) {}

std::shared_ptr<EarlyRuntimeCheck> EarlyRuntimeCheck::start(std::filesystem::path helper, int majorVersion,
                                                            Environment environment) {
    std::shared_ptr<EarlyRuntimeCheck> check(
        new EarlyRuntimeCheck(std::move(helper), majorVersion, std::move(environment)));
    // The check never throws; the members it reads live as long as the future does.
    EarlyRuntimeCheck* self = check.get();
    // `early_` is the last member, so it is destroyed first, and that blocks until the task has
    // ended.
    check->early_ = std::async(std::launch::async, [self] {
        return RosettaSupport::check(self->helper_, self->majorVersion_, self->environment_);
    });
    return check;
}

RosettaSupport::Status EarlyRuntimeCheck::take() {
    {
        std::lock_guard lock(mutex_);
        // get() empties the future, so valid() is false afterwards.
        if (early_.valid()) return early_.get();
    }
    return RosettaSupport::check(helper_, majorVersion_, environment_);
}

}  // namespace qelvan
