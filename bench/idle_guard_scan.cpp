// The idle guard's scan of this host's process table, reported as time per process scanned
// ("per_process"). Three tables: the machine as it is; with 300 extra idle processes that are
// not Wine; with 300 extra processes whose executable is named like Wine's loader and whose
// WINEPREFIX names another prefix, so that each one is read in full (record, arguments,
// environment, prefix comparison) before it is skipped.
#include <benchmark/benchmark.h>
#include <signal.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <vector>

#include "host/wine_idle_guard.h"
#include "platform/file_system.h"
#include "platform/child_process.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

namespace fs = std::filesystem;

// Children started for a run and ended with it.
class ExtraProcesses {
public:
    ExtraProcesses(size_t count, const fs::path& program, const Environment& environment) {
        for (size_t i = 0; i < count; ++i) {
            ChildProcessOptions options;
            options.executable = program;
            options.arguments = {"3600"};
            options.environment = environment;
            options.nullOutput = true;
            children_.push_back(ChildProcess::launch(options));
        }
        // Until each child has finished its exec, it is still a copy of this program.
        auto table = makeProcessTable();
        for (const auto& child : children_) {
            for (int i = 0; i < 1000 && table->argumentArea(child->pid()).commandLine.empty(); ++i)
                table->pause(0.001);
        }
    }
    ~ExtraProcesses() {
        for (const auto& child : children_) ::kill(child->pid(), SIGKILL);
        for (const auto& child : children_) child->waitUntilExit();
    }
    ExtraProcesses(const ExtraProcesses&) = delete;
    ExtraProcesses& operator=(const ExtraProcesses&) = delete;

private:
    std::vector<std::unique_ptr<ChildProcess>> children_;
};

void scan(benchmark::State& state, const fs::path& prefix) {
    auto files = makeFileSystem();
    auto table = makeProcessTable();
    auto applications = makeRunningApplications();
    // The table moves a little while the run lasts: the count is taken on both sides.
    double listedBefore = static_cast<double>(table->processIdentifiers().size());
    double refusals = 0;
    for (auto _ : state) {
        try {
            WineIdleGuard::requireIdle(*files, *table, *applications, prefix, 60);
        } catch (const Error&) {
            // Another user of Wine on this machine without WINEPREFIX, or a client of a
            // prefix of this name: the scan stopped early.
            ++refusals;
        }
    }
    double processes = (listedBefore + static_cast<double>(table->processIdentifiers().size())) / 2;
    state.counters["processes"] = processes;
    state.counters["refusals"] = refusals;
    state.counters["per_process"] = benchmark::Counter(
        processes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

}  // namespace
}  // namespace qelvan

int main(int argc, char** argv) {
    using namespace qelvan;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    testing::TempDir temp;
    fs::path prefix = temp / "WinePrefix";
    fs::create_directories(prefix);
    fs::create_directories(temp / "OtherPrefix");
    fs::path wineNamed = temp / "wine64";
    fs::copy_file("/bin/sleep", wineNamed);

    benchmark::RegisterBenchmark("requireIdle/this_machine", [&](benchmark::State& state) {
        scan(state, prefix);
    })->Unit(benchmark::kMicrosecond);

    benchmark::RegisterBenchmark("requireIdle/with_300_idle_processes", [&](benchmark::State& state) {
        ExtraProcesses extra(300, "/bin/sleep", currentEnvironment());
        scan(state, prefix);
    })->Unit(benchmark::kMicrosecond)->Iterations(200);

    benchmark::RegisterBenchmark("requireIdle/with_300_wine_processes_of_another_prefix",
                                 [&](benchmark::State& state) {
        Environment environment = currentEnvironment();
        environment["WINEPREFIX"] = (temp / "OtherPrefix").string();
        ExtraProcesses extra(300, wineNamed, environment);
        scan(state, prefix);
    })->Unit(benchmark::kMicrosecond)->Iterations(100);

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
