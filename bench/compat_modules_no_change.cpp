// A no-change bootstrap of the three DLL modules (BIOS serial, URL, file dialogs, in bootstrap
// order) on a prepared copy of the real template prefix, beside hashing the files that run reads
// once each. The engine is the test engine with one change: its WMI module is a supported
// build (the real wbemprox.dll with the serial placeholder written in at the compiled offset),
// because the shipped engine has no supported build and BIOS mapping would stop at once.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <stdexcept>

#include "compat/bios_serial_bridge.h"
#include "compat/file_dialog_compatibility.h"
#include "compat/url_compatibility.h"
#include "base/records.h"
#include "platform/sha256.h"
#include "platform/file_system.h"
#include "support/dll_fixture.h"
#include "support/test_support.h"

namespace qelvan {
namespace {

using namespace qelvan::testing;

const std::string serial = "C02XK1ABJGH5";

struct PreparedPrefix {
    TempDir dir;
    SyntheticEngine engine;
    fs::path prefix = dir / "prefix";
    fs::path urlResources = dir / "URLCompatibility";
    fs::path dialogResources = dir / "FileDialogBridge";
    std::vector<fs::path> filesRead;      // every file one no-change run reads
    std::vector<fs::path> engineModules;  // the engine's four modules (about 21 MB)

    PreparedPrefix() {
        engine = makeSupportedWmiEngine(dir / "engine", testEngine());
        copyPrefix(templatePrefix(), prefix);
        const fs::path system32 = prefix / "drive_c/windows/system32";
        replaceFile(system32 / "wbem/wbemprox.dll", engine.modules.at("wbemprox.dll"));

        std::string adapter(128 * 1024, '\0');
        for (std::size_t i = 0; i < adapter.size(); ++i) adapter[i] = static_cast<char>(i * 31 + 7);
        writeURLCompatibility(urlResources, engine.constants.wininetSHA256,
                              readText(engineModule(engine.root, "wininet.dll")),
                              readText(binaryDir() / "windows/wininet_forwarder.dll"));
        writeFileDialogBridge(dialogResources, engine.constants.fileDialogOriginals,
                              readText(engineModule(engine.root, "comdlg32.dll")),
                              readText(engineModule(engine.root, "shell32.dll")), "comdlg32" + adapter,
                              "shell32" + adapter);

        std::vector<std::string> notes;
        for (int pass = 0; pass < 2; ++pass) {
            notes.clear();
            run([] {}, [&](const std::string& line) { notes.push_back(line); });
        }
        const std::vector<std::string> reused = {"BIOS mapping reused for this Mac; CPU query unchanged",
                                                 "Chinese URL compatibility module reused",
                                                 "Native file-dialog adapters reused"};
        if (notes != reused) throw std::runtime_error("the prepared prefix is not in the reused state");

        for (const char* name : {"comdlg32.dll", "shell32.dll", "wininet.dll", "wbemprox.dll"})
            engineModules.push_back(engineModule(engine.root, name));
        filesRead = engineModules;
        for (const char* name : {"manifest.json", "wininet.dll", "qelvanstudio_wininet.dll"})
            filesRead.push_back(urlResources / name);
        for (const char* name : {"manifest.json", "comdlg32.dll", "qelvan_fd_comdlg32.dll", "shell32.dll",
                                 "qelvan_fd_shell32.dll"})
            filesRead.push_back(dialogResources / name);
        filesRead.push_back(prefix / ".qelvanstudio-url-compatibility.json");
        filesRead.push_back(prefix / ".qelvanstudio-file-dialogs.json");
        for (const char* name : {"wbem/wbemprox.dll", "wininet.dll", "qelvanstudio_wininet.dll", "comdlg32.dll",
                                 "qelvan_fd_comdlg32.dll", "shell32.dll", "qelvan_fd_shell32.dll"})
            filesRead.push_back(system32 / name);
    }

    void run(const Prepare& prepare, const Note& note) const {
        BIOSSerialBridge::apply(testing::hostFiles(), engine.root, prefix, serial, prepare, note, engine.constants);
        URLCompatibility::apply(testing::hostFiles(), urlResources, engine.root, prefix, true, prepare, note, engine.constants);
        FileDialogCompatibility::apply(testing::hostFiles(), dialogResources, engine.root, prefix, true, prepare, note,
                                       engine.constants);
    }
};

const PreparedPrefix& prepared() {
    static const PreparedPrefix instance;
    return instance;
}

std::int64_t totalSize(const std::vector<fs::path>& paths) {
    std::int64_t size = 0;
    for (const auto& path : paths) size += static_cast<std::int64_t>(fs::file_size(path));
    return size;
}

// With argument 1 the heap is handed back to the system before each iteration, as in the
// launcher, which runs the bootstrap once per process: every buffer then costs fresh pages.
// With 0 the allocator keeps what earlier iterations faulted in, to whatever extent its own
// thresholds allow, and that differs between a run holding several modules and one file.
void coldHeap(benchmark::State& state) {
    if (state.range(0) == 0) return;
    state.PauseTiming();
    ::malloc_trim(0);
    state.ResumeTiming();
}

void hashOnce(benchmark::State& state, const std::vector<fs::path>& paths) {
    for (auto _ : state) {
        coldHeap(state);
        for (const auto& path : paths) benchmark::DoNotOptimize(sha256Text(testing::hostFiles().readFile(path)));
    }
    state.SetBytesProcessed(state.iterations() * totalSize(paths));
}

void BM_NoChangeBootstrap(benchmark::State& state) {
    const PreparedPrefix& setup = prepared();
    const Prepare prepare = [] { throw std::runtime_error("a no-change run must not prepare"); };
    const Note note = [](const std::string&) {};
    for (auto _ : state) {
        coldHeap(state);
        setup.run(prepare, note);
    }
    state.SetBytesProcessed(state.iterations() * totalSize(setup.filesRead));
}

// Reading and hashing each file the no-change run reads, once.
void BM_HashFilesReadOnce(benchmark::State& state) { hashOnce(state, prepared().filesRead); }

// Reading and hashing only the engine's four modules, once.
void BM_HashEngineModulesOnce(benchmark::State& state) { hashOnce(state, prepared().engineModules); }

BENCHMARK(BM_NoChangeBootstrap)->ArgName("cold_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HashFilesReadOnce)->ArgName("cold_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_HashEngineModulesOnce)->ArgName("cold_heap")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace qelvan

BENCHMARK_MAIN();
