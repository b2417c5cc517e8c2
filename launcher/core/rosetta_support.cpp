/*
 * Starts a helper program and sorts what happens into a Status: a failed launch is judged by
 * isArchitectureError, a started helper by its time and its termination status. runtimeError later
 * turns such a Status into an Error with the text for the user. The functions share no state, so a
 * check can be repeated freely.
 */
#include "core/rosetta_support.h"

#include <cerrno>
#include <chrono>

namespace qelvan::RosettaSupport {

namespace {
const char* const kCocoaErrorDomain = "NSCocoaErrorDomain";
constexpr int kExecutableArchitectureMismatch = 3585;
// From this major version on, the translation layer can no longer be installed.
constexpr int kLastSupportedMajorVersion = 27;
}  // namespace

bool isArchitectureError(const Error& error) {
    // A wrapping error can hide the mismatch some levels down, so each level is tested until one
    // has no underlying error.
    for (const Error* current = &error; current; current = current->underlying()) {
        if (current->is(kCocoaErrorDomain, kExecutableArchitectureMismatch)) return true;
        if (current->is(domains::posix, ENOEXEC)) return true;
    }
    return false;
}

Status check(const std::filesystem::path& executable, int majorVersion, const Environment& environment,
             std::chrono::milliseconds timeLimit) {
    ChildProcessOptions options;
    options.executable = executable;
    options.arguments = {"--check"};
    options.nullOutput = true;
    for (const auto& [name, value] : environment) {
        // With position 0, rfind matches only at the start of the name: "LD_PRELOAD" is dropped,
        // "MY_DYLD_X" stays.
        if (name.rfind("DYLD_", 0) == 0 || name.rfind("LD_", 0) == 0) continue;
        options.environment.emplace(name, value);
    }
    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::launch(options);
    } catch (const Error& error) {
        // Version 27 still gives installationRequired, 28 gives unsupportedSystem; other launch
        // errors become a failure with their description.
        if (isArchitectureError(error))
            return majorVersion <= kLastSupportedMajorVersion ? Status::installationRequired()
                                                              : Status::unsupportedSystem();
        return Status::failure("无法检查运行环境，请重新安装客户端。\n" + error.description());
    }
    if (!child->exitsWithin(timeLimit)) {
        child->terminate();
        return Status::failure("运行环境检查超时，请退出后重试。");
    }
    if (child->terminationStatus() == 0) return Status::ready();
    return Status::failure("运行环境检查失败（" + std::to_string(child->terminationStatus()) +
                           "），请重新安装客户端。");
}

Error runtimeError(const Status& status) {
    std::string description;
    switch (status.kind) {
        case Status::Kind::failure: description = status.message; break;
        case Status::Kind::unsupportedSystem:
            description = "当前 macOS 已不再支持此版本所需的 Intel 运行组件。请联系软件提供方获取兼容版本。";
            break;
        case Status::Kind::installationRequired:
            description = "此 Mac 需要安装 Apple 的 Rosetta 才能运行客户端。请从 Finder 打开客户端，并点击“安装并继续”。";
            break;
        case Status::Kind::ready: description = ""; break;
    }
    // The domain and the code 1 are the same for every kind, so only the description tells them
    // apart.
    return Error(domains::runtime, 1, description);
}

}  // namespace qelvan::RosettaSupport
