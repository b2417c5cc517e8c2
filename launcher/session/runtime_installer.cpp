/*
 * Finds the two programs needed to install the emulation packages, runs them as one child process
 * and turns the outcome into an optional error text. run() builds its command line through
 * command(), starts it without a shell and waits in short slices so that it can notice a
 * cancellation. It blocks its caller throughout, so it belongs on a background thread.
 */
#include "session/runtime_installer.h"

#include "base/error.h"

namespace qelvan::RuntimeInstaller {

namespace {

// The first directory with an executable regular file of that name wins, so the order of PATH
// counts.
std::optional<std::filesystem::path> onPath(FileSystem& files, const Environment& environment,
                                            const std::string& name) {
    auto path = environment.find("PATH");
    if (path == environment.end()) return std::nullopt;
    std::size_t start = 0;
    const std::string& value = path->second;
    // For "/a:/b" the first round takes "/a" and moves `start` to 3, the second finds no colon,
    // takes "/b" and ends. With `<=` an empty value or a trailing colon gives one last empty
    // entry, which is skipped.
    while (start <= value.size()) {
        std::size_t colon = value.find(':', start);
        std::string directory = value.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // Only absolute directories: an empty or relative entry would mean the current one.
        if (!directory.empty() && directory.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(directory) / name;
            if (files.kindOf(candidate) == files::FileKind::regular && files.isExecutableFile(candidate))
                return candidate;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::vector<std::string>> command(FileSystem& files, const Environment& environment) {
    auto pkexec = onPath(files, environment, "pkexec");
    auto aptGet = onPath(files, environment, "apt-get");
    if (!pkexec || !aptGet) return std::nullopt;
    return std::vector<std::string>{pkexec->string(), aptGet->string(), "install", "-y", "qemu-user-static",
                                    "binfmt-support"};
}

std::optional<std::string> run(FileSystem& files, const Environment& environment,
                               const std::atomic<bool>& cancelled) {
    auto program = command(files, environment);
    if (!program) return std::string("找不到 pkexec 或 apt-get，无法安装运行环境。请以管理员身份运行：") + kCommandText;
    ChildProcessOptions options;
    options.executable = program->front();
    // The program itself is left out; pkexec receives the absolute path of apt-get as its first
    // argument.
    options.arguments.assign(program->begin() + 1, program->end());
    options.environment = environment;
    options.nullOutput = true;
    try {
        auto child = ChildProcess::launch(options);
        // The flag is read only while the command still runs, about every 100 ms; a command that
        // has already exited reports its real status even if the flag was set meanwhile.
        while (!child->exitsWithin(std::chrono::milliseconds(100)))
            if (cancelled) return "运行环境安装命令已取消：" + std::string(kCommandText);
        std::int32_t status = child->terminationStatus();
        if (status == 0) return std::nullopt;
        return "运行环境安装命令没有完成（" + std::to_string(status) + "）：" + kCommandText;
    } catch (const Error& error) {
        // A failed launch becomes a text like any other outcome, so callers need not catch Error.
        return "无法运行运行环境安装命令：" + std::string(kCommandText) + "（" + error.description() + "）";
    }
}

}  // namespace qelvan::RuntimeInstaller
