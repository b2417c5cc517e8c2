// The parse of the largest request the host takes up: 262144 bytes, 64 filters whose pattern
// lists fill the file (14509 patterns with Chinese extensions), every flag set. The host
// parses on its 0.2-second poll on the main thread, so this is the most one poll can cost.
#include <benchmark/benchmark.h>

#include "host/file_dialog_request.h"
#include "support/file_dialog_request_bytes.h"

namespace {

void parseMaximalRequest(benchmark::State& state) {
    const std::string bytes = qelvan::testing::maximalRequest().bytes();
    for (auto _ : state) {
        qelvan::FileDialogRequest request(bytes);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(parseMaximalRequest)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
