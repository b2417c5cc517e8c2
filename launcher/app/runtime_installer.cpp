/*
 * Finds the programs that install the x86-64 runtime and runs them in the background. command()
 * looks up both programs through onPath(), and start() launches its result as a child process, so
 * a missing program is noticed before anything runs. The outcome goes to `done` on a detached
 * thread, either as no value for exit status 0 or as a Chinese error text that includes the
 * command to type by hand. Callers that touch window objects in `done` have to get back to their
 * own thread first.
 */
#include "app/runtime_installer.h"

#include <thread>

#include "base/error.h"

namespace qelvan::RuntimeInstaller {

namespace {

// Walks PATH from left to right and returns the first match, as a shell would. An unset PATH gives
// no result.
std::optional<std::filesystem::path> onPath(const Environment& environment, const std::string& name) {
    auto path = environment.find("PATH");
    if (path == environment.end()) return std::nullopt;
    std::size_t start = 0;
    const std::string& value = path->second;
    // The bound is inclusive so that the empty entry after a trailing colon is still visited, then
    // skipped below. For "/a:/b" the first pass takes "/a" and sets start to 3; the second finds
    // no colon, takes "/b" and breaks.
    while (start <= value.size()) {
        std::size_t colon = value.find(':', start);
        std::string directory = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Only absolute directories: an empty or relative entry would mean the current one.
        if (!directory.empty() && directory.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(directory) / name;
            // With an error_code, a missing or unreadable candidate moves the search on to the
            // next directory instead of throwing. status() follows symbolic links, so a link to an
            // executable file counts.
            std::error_code error;
            auto status = std::filesystem::status(candidate, error);
            if (!error && std::filesystem::is_regular_file(status) &&
                (status.permissions() & (std::filesystem::perms::owner_exec | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec)) != std::filesystem::perms::none)
                return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> command(const Environment& environment) {
    auto pkexec = onPath(environment, "pkexec");
    auto aptGet = onPath(environment, "apt-get");
    if (!pkexec || !aptGet) return std::nullopt;
    // apt-get is passed by the absolute path found above, so the program pkexec is given is the
    // one that was checked.
    return std::vector<std::string>{pkexec->string(), aptGet->string(), "install", "-y", "qemu-user-static",
                                    "binfmt-support"};
}

void start(const Environment& environment, std::function<void(std::optional<std::string> error)> done) {
    auto program = command(environment);
    if (!program) {
        // Even this immediate failure is reported from another thread, so `done` is not called
        // from inside start() and a caller may hold a lock across the call.
        std::thread([done] {
            done(std::string("找不到 pkexec 或 apt-get，无法安装运行环境。请以管理员身份运行：") + kCommandText);
        }).detach();
        return;
    }
    // Everything is captured by value because the detached thread outlives this call and its
    // reference parameters.
    std::thread([program = *program, environment, done] {
        ChildProcessOptions options;
        options.executable = program.front();
        // The first element is the program itself; the arguments start after it, from apt-get's
        // path onwards.
        options.arguments.assign(program.begin() + 1, program.end());
        options.environment = environment;
        options.nullOutput = true;
        try {
            auto child = ChildProcess::launch(options);
            std::int32_t status = child->waitUntilExit();
            // Any other status counts as not completed and is quoted in the text, so an exit with
            // 126 gives "（126）" before the command.
            if (status == 0) {
                done(std::nullopt);
            } else {
                done("运行环境安装命令没有完成（" + std::to_string(status) + "）：" + kCommandText);
            }
        } catch (const Error& error) {
            done("无法运行运行环境安装命令：" + std::string(kCommandText) + "（" + error.description() + "）");
        }
    }).detach();
}

}  // namespace qelvan::RuntimeInstaller
