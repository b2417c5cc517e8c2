// One poll of the file-dialog host while no dialog is asked for: the exchange (Dock session)
// directory holds the Dock bridge's files of 20 client processes ("<pid>.json" and
// "activate-<pid>.request") and the ready marker. The poll rewrites the marker, lists the
// directory and finds no request. It runs every 0.2 seconds on the main thread for as long as
// the client runs. (The parse of the largest request is bench_file_dialog_request_parse.)
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "host/file_dialog_host.h"
#include "host/file_dialog_panel.h"
#include "platform/file_system.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

// Never shown: an idle poll takes nothing up.
class NoPanel final : public FileDialogPanel {
public:
    void present(const FileDialogRequest&, Completion) override { ++shown; }
    void cancel() override {}
    void bringLauncherForward() override {}
    void returnFocus() override {}
    int shown = 0;
};

void idleTick(benchmark::State& state) {
    testing::TempDir session;
    auto files = makeFileSystem();
    const std::string dockState = R"({"pid":0,"wantsDock":true,"hasWindows":true,"minimized":false})";
    for (int pid = 41000; pid < 41020; ++pid) {
        files->writeFileAtomically(session / (std::to_string(pid) + ".json"), dockState);
        files->writeFileAtomically(session / ("activate-" + std::to_string(pid) + ".request"), "");
    }
    NoPanel panel;
    FileDialogHost host(session.path(), nullptr, *files, panel, [] { return std::chrono::system_clock::now(); });
    for (auto _ : state) host.tick();
    host.stop();
    if (panel.shown != 0) state.SkipWithError("a dialog was taken up");
}
BENCHMARK(idleTick)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qelvan

BENCHMARK_MAIN();
