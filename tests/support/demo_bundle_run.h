#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/test_bundle.h"
#include "support/test_child.h"
#include "support/test_support.h"

namespace qelvan::testing {

// The newest launch log the launcher wrote for `home`, or empty.
std::string newestLaunchLog(const fs::path& home);

// A bundle with the demo updater as its seed and the dock bridge, at `directory`, with a made
// prefix for `home` (the launcher only prepares it, so the run fits a test's time), and the
// prefix's server stopped at the end whatever the outcome. The launcher runs in application
// mode on `display`, with a runtime directory of its own beside `home`.
class DemoBundleRun {
public:
    DemoBundleRun(const fs::path& directory, const fs::path& home, const std::string& display);
    ~DemoBundleRun();

    const TestBundle& bundle() const { return bundle_; }
    const fs::path& runtime() const { return runtime_; }
    const fs::path& prefix() const { return prefix_; }
    // Replaces the updater seed (the client the launcher starts).
    void useSeed(const fs::path& program) const;
    // The launcher's standard output and error go to errorsFile().
    std::unique_ptr<TestChild> start() const;
    fs::path errorsFile() const { return home_.parent_path() / "launcher-output.txt"; }
    std::string errors() const;
    std::string log() const { return newestLaunchLog(home_); }
    // The launch log of the launcher process `pid`, or empty (for a test that runs several).
    std::string logOf(pid_t pid) const;
    bool logHas(const std::string& text) const { return log().find(text) != std::string::npos; }
    std::size_t logCount(const std::string& text) const;
    // The client's process as its bridge reports it in the session directory; 0 when none.
    pid_t mainClient() const;
    // What is left in the runtime directory (the session directories among it).
    std::vector<std::string> runtimeEntries() const;
    // Processes still working in the prefix (its server included).
    std::vector<std::int32_t> prefixProcesses() const;
    // Sets a variable of the launcher's environment for the next start().
    void setEnvironment(const std::string& name, const std::string& value) { options_.environment[name] = value; }

private:
    fs::path home_;
    TestBundle bundle_;
    fs::path prefix_;
    fs::path runtime_;
    ChildProcessOptions options_;
};

}  // namespace qelvan::testing
