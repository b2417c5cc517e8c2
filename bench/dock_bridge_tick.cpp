// One watchdog tick of the dock bridge with nothing changed, as it runs four times a second in
// every Wine process of the client: the session check (directory and parent probe), the state
// built from the kernel's start time and compared with the last one written (no write), and the
// activation request read back and found already acted on. The window side adds nothing to
// such a tick: with no event pending it is one non-blocking read of the X connection.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "dockbridge/activation_request.h"
#include "dockbridge/bridge_state.h"
#include "dockbridge/state_publisher.h"
#include "dockbridge/watchdog_tick.h"
#include "support/test_support.h"

namespace qelvan::dockbridge {
namespace {

void DockBridgeTickUnchanged(benchmark::State& run) {
    testing::TempDir temp;
    auto session = temp / "session";
    std::filesystem::create_directory(session);
    BridgeState state;
    std::strncpy(state.sessionDirectory, session.c_str(), sizeof state.sessionDirectory - 1);
    state.parentPID = static_cast<std::int32_t>(::getppid());
    state.pid = static_cast<std::int32_t>(::getpid());
    state.track = state.enabled = state.hasClientRole = state.isMainClient = state.wantsDock = true;
    state.lastActive = 819000000.5;
    state.sessionFd = ::open(session.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    testing::writeText(session / ("activate-" + std::to_string(::getpid()) + ".request"),
                       "0B3A6B1C-7D6E-4F00-8A11-3C5D7E9F0001");
    // The first tick writes the state and takes the request; the measured ones find both done.
    if (watchdogFileWork(state, true) != TickOutcome::restore) run.SkipWithError("setup tick failed");
    for (auto _ : run) {
        TickOutcome outcome = watchdogFileWork(state, true);
        benchmark::DoNotOptimize(outcome);
        if (outcome != TickOutcome::idle) run.SkipWithError("the tick found a change");
    }
    ::close(state.sessionFd);
}
BENCHMARK(DockBridgeTickUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qelvan::dockbridge

BENCHMARK_MAIN();
