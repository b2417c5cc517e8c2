#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compat/engine_module_constants.h"
#include "base/error.h"
#include "base/module_hooks.h"

// Engines, shipped module sets and hooks for the tests of the modules that place copies of
// Wine's own modules in the prefix. Markers are built here independently of the launcher's code.
namespace qelvan::testing {

namespace fs = std::filesystem;

// `size` bytes derived from `seed`, with "Wine builtin DLL" and 16 zero bytes at offset 64, as
// Wine marks its built-in modules.
std::string fakeModule(const std::string& seed, std::size_t size = 200);

// `source` with the 32 bytes at 64 replaced by `text` padded with zero bytes.
std::string withMarker(const std::string& source, const std::string& text);

// Writes `bytes` to `path` as a new file (the old one is unlinked first), so a file
// hard-linked to the template prefix is never written through. Creates missing parents.
void replaceFile(const fs::path& path, const std::string& bytes);

// Every item below `directory`: relative path to its contents (a file over 4 KiB as its size
// and digest, which keeps a prefix's system32 of several hundred megabytes out of memory),
// "-> target" for a link or "<directory>"; lets a test show that a failed run changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& directory);

// The error `action` throws; a test failure when it throws none.
Error errorOf(const std::function<void()>& action);

// engineRoot/lib/wine/x86_64-windows/<fileName>.
fs::path engineModule(const fs::path& engineRoot, const std::string& fileName);

// A small engine: fake comdlg32.dll, shell32.dll, wininet.dll and a wbemprox.dll holding the
// serial placeholder at `biosSerialOffset`, with constants naming exactly these modules.
struct SyntheticEngine {
    fs::path root;
    std::map<std::string, std::string> modules;  // file name to bytes
    EngineModuleConstants constants;
};
SyntheticEngine makeSyntheticEngine(const fs::path& root);

// An engine whose WMI module is a supported build, for runs on the real engine and prefix: the
// real engine's comdlg32.dll, shell32.dll and wininet.dll linked, and a copy of its wbemprox.dll
// with the serial placeholder written at the compiled offset. `modules` holds only that copy;
// the constants are the compiled ones with its digest.
SyntheticEngine makeSupportedWmiEngine(const fs::path& root, const fs::path& realEngine);

// The bundle's FileDialogBridge directory: the two adapters as given, the marked copies of
// the engine's comdlg32.dll and shell32.dll, and a manifest naming their digests and
// `originals`. Returns file name to shipped bytes.
std::map<std::string, std::string> writeFileDialogBridge(
    const fs::path& directory, const std::map<std::string, std::string>& originals,
    const std::string& engineComdlg32, const std::string& engineShell32,
    const std::string& comdlg32Adapter, const std::string& shell32Adapter);

// The bundle's URLCompatibility directory: the wrapper as given, the marked copy of the
// engine's wininet.dll and a manifest. Returns file name to shipped bytes.
std::map<std::string, std::string> writeURLCompatibility(const fs::path& directory,
                                                         const std::string& engineDigest,
                                                         const std::string& engineWininet,
                                                         const std::string& wrapper);

// Records what a module did with its hooks. `duringPrepare` runs inside prepare, to change the
// prefix while the module waits.
struct Hooks {
    int prepares = 0;
    std::vector<std::string> notes;
    std::function<void()> duringPrepare;

    Prepare prepare();
    Note note();
};

}  // namespace qelvan::testing
