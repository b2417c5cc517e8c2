#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log_writer.h"
#include "host/dock_session.h"
#include "platform/child_process.h"
#include "platform/file_system.h"

namespace qelvan {

// The engine's executables.
struct EngineTools {
    std::filesystem::path wine;                     // the loader that runs a Windows program
    std::optional<std::filesystem::path> wineboot;  // absent: "wineboot.exe" goes through `wine`
    std::filesystem::path binDirectory;             // the directory of `wine`
};

// Runs the engine's programs with the Wine environment and waits for them, their output in the
// launch log; and stops a prefix's Wine server. Once the dock session is open, every program
// joins it (untracked), so that tools' windows stay out of the taskbar too.
class ToolRunner {
public:
    // How long each step of stopPrefixServer may take.
    static constexpr std::chrono::milliseconds kServerStopStepLimit{5000};

    // `home` only hides itself in logged arguments; empty hides nothing.
    ToolRunner(EngineTools tools, Environment wineEnvironment, const LogWriter& log, FileSystem& files,
               std::filesystem::path home);

    // The engine's executables below `root`: "wine64" (else "wine") and "wineboot", found by a
    // walk that skips hidden entries, does not descend into links and passes over directories
    // it cannot read. Fails with engineExecutableMissing when no loader can run.
    static EngineTools findEngineTools(FileSystem& files, const std::filesystem::path& root);

    const EngineTools& tools() const { return tools_; }
    // The environment every Wine process gets.
    const Environment& environment() const { return environment_; }
    // Adds an active module's entry to the environment's WINEDLLOVERRIDES.
    void appendDLLOverride(const std::string& entry);
    // Programs started from now on go through `session`.
    void joinSession(std::shared_ptr<DockSession> session) { session_ = std::move(session); }
    // The argument vector of the architecture selector for `executable` with `arguments`,
    // through the session when there is one (tracked or not).
    std::vector<std::string> selectorArguments(const std::filesystem::path& executable,
                                               const std::vector<std::string>& arguments, bool track) const;

    // Runs one engine program against a prefix (the configured one when absent) and waits for
    // it; returns its termination status.
    std::int32_t run(const std::filesystem::path& executable, const std::vector<std::string>& arguments,
                     const std::optional<std::filesystem::path>& prefixDirectory = std::nullopt);
    // "wineserver -k" then "-w" for the prefix, each within `stepLimit`. The limit is a
    // parameter so that tests of the time-out need not wait it out.
    void stopPrefixServer(const std::filesystem::path& prefixDirectory,
                          std::chrono::milliseconds stepLimit = kServerStopStepLimit);

private:
    EngineTools tools_;
    Environment environment_;
    const LogWriter& log_;
    FileSystem& files_;
    std::filesystem::path home_;
    std::shared_ptr<DockSession> session_;
};

}  // namespace qelvan
