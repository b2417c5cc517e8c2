#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <variant>

#include "base/error.h"
#include "platform/child_process.h"

namespace qelvan::RosettaSupport {

// The outcome of the check that x86-64 code can run.
struct Status {
    enum class Kind { failure, ready, installationRequired, unsupportedSystem };
    Kind kind = Kind::ready;
    std::string message;  // only for failure: a complete user-facing message

    static Status failure(std::string message) { return {Kind::failure, std::move(message)}; }
    static Status ready() { return {Kind::ready, {}}; }
    static Status installationRequired() { return {Kind::installationRequired, {}}; }
    static Status unsupportedSystem() { return {Kind::unsupportedSystem, {}}; }
    bool operator==(const Status&) const = default;
};

// How long the check waits for the helper before it gives up.
inline constexpr std::chrono::milliseconds kCheckTimeLimit{5000};

// Starts the x86-64-only helper with "--check" (output to /dev/null, an environment without
// any DYLD_ or LD_ variable) and waits up to `timeLimit` for it. Never throws. The limit is a
// parameter so that tests of the time-out need not wait five seconds.
Status check(const std::filesystem::path& executable, int majorVersion, const Environment& environment,
             std::chrono::milliseconds timeLimit = kCheckTimeLimit);

// True when the error, or one in its chain of underlying errors, says the program is built for
// an architecture this machine cannot run: ENOEXEC from exec here, the platform's
// architecture-mismatch code 3585 as well.
bool isArchitectureError(const Error& error);

// The runtime error a caller reports for a status that is not `ready`.
Error runtimeError(const Status& status);

}  // namespace qelvan::RosettaSupport
