/*
 * Finds the engine's executables below a root, then starts them through the architecture selector
 * with one shared Wine environment and their output in the launch log. findEngineTools comes
 * first, since its result is what a ToolRunner is built from. run returns whatever status a
 * program ends with, while stopPrefixServer turns a bad status or a time-out into an error. Both
 * put a prefix into their own copy of the environment, so environment_ keeps the configured one.
 */
#include "core/tool_runner.h"

#include <algorithm>
#include <map>

#include "base/launcher_error.h"
#include "core/argument_list_text.h"
#include "core/launch_configuration.h"
#include "platform/architecture_selector.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// The walk below `directory`, hidden entries skipped, links not descended into. A directory
// that cannot be read is passed over and the walk goes on with the rest.
void collectEngineTools(FileSystem& files, const fs::path& directory, std::map<std::string, fs::path>& accepted) {
    std::vector<std::string> names;
    try {
        names = files.directoryNames(directory);
    } catch (const Error&) {
        return;
    }
    // Sorting fixes the result when a name occurs twice, because a later find replaces an earlier
    // one: of "a/wine64" and "b/wine64", the second is kept.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name.front() == '.') continue;
        const fs::path path = directory / name;
        std::optional<files::FileKind> kind;
        try {
            kind = files.kindOf(path);
        } catch (const Error&) {
            continue;
        }
        // A directory is walked even when it bears a tool's name, so it is never taken for the
        // tool itself.
        if (kind == files::FileKind::directory) {
            collectEngineTools(files, path, accepted);
            continue;
        }
        if (name != "wine64" && name != "wine" && name != "wineboot") continue;
        // An empty kind differs from both values, so an entry that has vanished is skipped here as
        // well.
        if (kind != files::FileKind::regular && kind != files::FileKind::symbolicLink) continue;
        if (!files.isExecutableFile(path)) continue;
        accepted[name] = path;
    }
}

}  // namespace

ToolRunner::ToolRunner(EngineTools tools, Environment wineEnvironment, const LogWriter& log, FileSystem& files,
                       fs::path home)
    : tools_(std::move(tools)),
      environment_(std::move(wineEnvironment)),
      log_(log),
      files_(files),
      home_(std::move(home)) {}

EngineTools ToolRunner::findEngineTools(FileSystem& files, const fs::path& root) {
    try {
        (void)files.directoryNames(root);
    } catch (const Error&) {
        throw LauncherError::engineExecutableMissing("wine64 或 wine");
    }
    std::map<std::string, fs::path> accepted;
    collectEngineTools(files, root, accepted);
    EngineTools tools;
    if (accepted.count("wine64"))
        tools.wine = accepted["wine64"];
    else if (accepted.count("wine"))
        tools.wine = accepted["wine"];
    else
        throw LauncherError::engineExecutableMissing("wine64 或 wine");
    if (accepted.count("wineboot")) tools.wineboot = accepted["wineboot"];
    // stopPrefixServer looks for "wineserver" in this directory only; wineboot may have been found
    // in another one.
    tools.binDirectory = tools.wine.parent_path();
    return tools;
}

void ToolRunner::appendDLLOverride(const std::string& entry) { LaunchConfiguration::appendDLLOverride(environment_, entry); }

std::vector<std::string> ToolRunner::selectorArguments(const fs::path& executable,
                                                       const std::vector<std::string>& arguments, bool track) const {
    // An open session builds the whole vector itself; `track` has no effect without one.
    if (session_) return session_->arguments(executable, arguments, track);
    std::vector<std::string> vector{kArchitectureOption, executable.string()};
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return vector;
}

std::int32_t ToolRunner::run(const fs::path& executable, const std::vector<std::string>& arguments,
                             const std::optional<fs::path>& prefixDirectory) {
    ChildProcessOptions options;
    options.executable = kArchitectureSelector;
    // Tools join the session too, so their windows stay out of the taskbar, but report nothing.
    options.arguments = selectorArguments(executable, arguments, false);
    options.environment = environment_;
    if (prefixDirectory) options.environment["WINEPREFIX"] = prefixDirectory->string();
    options.standardOutput = options.standardError = log_.handle();
    options.ownProcessGroup = true;

    std::vector<std::string> shown;
    // Only the logged copy is altered; the program receives the arguments as given.
    for (const auto& argument : arguments) shown.push_back(hidingHome(argument, home_.string()));
    log_.line("run " + executable.filename().string() + " arguments=" + argumentListText(shown));

    std::unique_ptr<ChildProcess> child;
    try {
        child = ChildProcess::launch(options);
    } catch (const Error& error) {
        // Logged before it is passed on, so that the "run" line above does not stand without an
        // outcome.
        log_.line("process launch failed: " + error.debugDescription());
        throw;
    }
    // This wait has no time limit, and a status other than 0 is returned, not thrown: the caller
    // must look at it.
    std::int32_t status = child->waitUntilExit();
    log_.line("exit " + std::to_string(status) + " " + executable.filename().string());
    return status;
}

void ToolRunner::stopPrefixServer(const fs::path& prefixDirectory, std::chrono::milliseconds stepLimit) {
    fs::path server = tools_.binDirectory / "wineserver";
    if (!files_.isExecutableFile(server)) throw LauncherError::engineExecutableMissing("wineserver");
    // The order matters: "-k" tells the server to end, "-w" then waits until it has.
    for (const std::string option : {"-k", "-w"}) {
        ChildProcessOptions options;
        options.executable = kArchitectureSelector;
        // The vector is built here and not by selectorArguments, so these two calls stay outside
        // an open session.
        options.arguments = {kArchitectureOption, server.string(), option};
        options.environment = environment_;
        options.environment["WINEPREFIX"] = prefixDirectory.string();
        options.standardOutput = options.standardError = log_.handle();
        options.ownProcessGroup = true;
        auto child = ChildProcess::launch(options);
        // The limit counts for each step anew, so with the default the two waits can add up to 10
        // seconds. A step that overruns is told to end before the error is thrown, with -1 in
        // place of a status.
        if (!child->exitsWithin(stepLimit)) {
            child->terminate();
            throw LauncherError::commandFailed("wineserver " + option + " timed out", -1);
        }
        std::int32_t status = child->terminationStatus();
        // Status 1 from "-k" means that no server was running, which is as good as stopped; the
        // same 1 from "-w" is an error.
        if (status == 0 || (option == "-k" && status == 1)) continue;
        throw LauncherError::commandFailed("wineserver " + option, status);
    }
}

}  // namespace qelvan
