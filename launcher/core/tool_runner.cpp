// Launcher::run and Launcher::stopPrefixServer: the engine programs the launcher waits for.
#include <chrono>

#include "platform/architecture_selector.h"
#include "core/argument_list_text.h"
#include "core/launcher.h"
#include "base/launcher_error.h"
#include "platform/file_system.h"

namespace qelvan {

namespace fs = std::filesystem;

std::int32_t Launcher::run(const fs::path& executable, const std::vector<std::string>& arguments,
                           const std::optional<fs::path>& prefixDirectory) {
    ChildProcessOptions options;
    options.executable = kArchitectureSelector;
    if (dockSession) {
        // Tools join the session too, so their windows stay out of the taskbar, but report nothing.
        options.arguments = dockSession->arguments(executable, arguments, false);
    } else {
        options.arguments = {kArchitectureOption, executable.string()};
        options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    }
    options.environment = environment;
    if (prefixDirectory) options.environment["WINEPREFIX"] = prefixDirectory->string();
    options.standardOutput = options.standardError = log->handle();

    std::vector<std::string> shown;
    for (const auto& argument : arguments) shown.push_back(hidingHome(argument, home_.string()));
    log->line("run " + executable.filename().string() + " arguments=" + argumentListText(shown));

    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::launch(options);
    } catch (const Error& error) {
        log->line("process launch failed: " + error.debugDescription());
        throw;
    }
    std::int32_t status = child->waitUntilExit();
    log->line("exit " + std::to_string(status) + " " + executable.filename().string());
    return status;
}

void Launcher::stopPrefixServer(const fs::path& prefixDirectory, std::chrono::milliseconds stepLimit) {
    fs::path server = tools.binDirectory / "wineserver";
    if (!files().isExecutableFile(server)) throw LauncherError::engineExecutableMissing("wineserver");
    for (const std::string option : {"-k", "-w"}) {
        ChildProcessOptions options;
        options.executable = kArchitectureSelector;
        options.arguments = {kArchitectureOption, server.string(), option};
        options.environment = environment;
        options.environment["WINEPREFIX"] = prefixDirectory.string();
        options.standardOutput = options.standardError = log->handle();
        auto child = ChildProcess::launch(options);
        if (!child->exitsWithin(stepLimit)) {
            child->terminate();
            throw LauncherError::commandFailed("wineserver " + option + " timed out", -1);
        }
        std::int32_t status = child->terminationStatus();
        if (status == 0 || (option == "-k" && status == 1)) continue;
        throw LauncherError::commandFailed("wineserver " + option, status);
    }
}

}  // namespace qelvan
