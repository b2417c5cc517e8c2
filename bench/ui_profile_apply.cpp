// Applying a changed display plan to the registry files of a real prefix, beside the cost of
// reading and writing both files once. The profile reads both files, backs them up, edits
// eighteen values and writes them back, so twice the plain read-and-write is its floor.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>

#include "compat/ui_profile.h"
#include "platform/file_system.h"
#include "support/registry_fixtures.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace qelvan;

// One copy of the template prefix for the whole run.
const fs::path& benchPrefix() {
    static testing::TempDir dir;
    static const fs::path prefix = [] {
        fs::path path = dir / "WinePrefix";
        testing::copyPrefix(testing::templatePrefix(), path);
        return path;
    }();
    return prefix;
}

void removeBackups(const fs::path& prefix) {
    for (const auto& entry : fs::directory_iterator(prefix / UIProfile::backupDirectoryName))
        fs::remove_all(entry.path());
}

void readAndWriteBoth(const fs::path& prefix) {
    for (const char* name : {"user.reg", "system.reg"}) {
        files::Bytes bytes = testing::hostFiles().readFile(prefix / name);
        testing::hostFiles().writeFileAtomically(prefix / name, bytes);
    }
}

const UIPlan plans[] = {
    {2, DisplayMode::retina, 192, "PingFang SC", "PingFang.ttc"},
    {2, DisplayMode::standard, 96, "PingFang SC", "PingFang.ttc"},
};

// Applies the other plan; the first call records the baseline, so every later one is the
// steady case.
class PlanFlipper {
public:
    explicit PlanFlipper(const fs::path& prefix) : prefix_(prefix) { UIProfile(testing::hostFiles(), prefix_).apply(plans[1], {}, {}); }
    bool flip() { return UIProfile(testing::hostFiles(), prefix_).apply(plans[next_ ^= 1], {}, {}); }

private:
    fs::path prefix_;
    size_t next_ = 1;
};

void BM_ReadAndWriteBothRegistryFiles(benchmark::State& state) {
    const fs::path& prefix = benchPrefix();
    for (auto _ : state) readAndWriteBoth(prefix);
}

void BM_ApplyChangedPlan(benchmark::State& state) {
    const fs::path& prefix = benchPrefix();
    PlanFlipper flipper(prefix);
    for (auto _ : state) {
        if (!flipper.flip()) state.SkipWithError("the plan did not change");
        state.PauseTiming();
        removeBackups(prefix);
        state.ResumeTiming();
    }
}

// Both in turn within each iteration, so that a busy machine weighs on both alike; the
// counters give each one's mean time and their ratio.
void BM_ApplyBesideReadAndWrite(benchmark::State& state) {
    const fs::path& prefix = benchPrefix();
    PlanFlipper flipper(prefix);
    using Clock = std::chrono::steady_clock;
    Clock::duration plain{}, applying{};
    for (auto _ : state) {
        auto start = Clock::now();
        readAndWriteBoth(prefix);
        auto middle = Clock::now();
        if (!flipper.flip()) state.SkipWithError("the plan did not change");
        auto end = Clock::now();
        plain += middle - start;
        applying += end - middle;
        state.PauseTiming();
        removeBackups(prefix);
        state.ResumeTiming();
    }
    auto milliseconds = [&](Clock::duration total) {
        return std::chrono::duration<double, std::milli>(total).count() / static_cast<double>(state.iterations());
    };
    state.counters["read_write_ms"] = milliseconds(plain);
    state.counters["apply_ms"] = milliseconds(applying);
    state.counters["ratio"] = milliseconds(applying) / milliseconds(plain);
}

}  // namespace

BENCHMARK(BM_ReadAndWriteBothRegistryFiles)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyChangedPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ApplyBesideReadAndWrite)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
