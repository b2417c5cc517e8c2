/*
 * Builds module files, engines and shipped module directories for tests, and observes what the
 * code under test does to them. Fake bytes come from a seed, get a marker at a fixed offset and
 * are written as fresh files; digests are computed from those same bytes, so constants and
 * manifests agree with the disk. The two engine builders differ in their source: one invents every
 * module, the other links to a real engine and patches a single copy. Snapshots and hooks then
 * record the effects.
 */
#include "support/dll_fixture.h"
#include "support/test_support.h"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/records.h"
#include "platform/sha256.h"

namespace qelvan::testing {

// Repeats the seed and adds 7 per position, so the content is reproducible and differs between
// seeds: "wininet" starts with 'w' + 0 = 'w', then 'i' + 7 = 'p'. The seed must not be empty,
// because its length is the divisor. A size of at least 96 leaves room for the marker without
// changing the length.
std::string fakeModule(const std::string& seed, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(seed[i % seed.size()] + static_cast<char>(i * 7));
    return withMarker(bytes, "Wine builtin DLL");
}

std::string withMarker(const std::string& source, const std::string& text) {
    std::string marker = text;
    // Pads or cuts to exactly 32 bytes, so the replacement keeps the length of a source of 96
    // bytes or more. A 31-character marker such as the comdlg32 one below gets a single zero byte.
    // A source shorter than 64 bytes makes replace throw.
    marker.resize(32, '\0');
    std::string copy = source;
    copy.replace(64, 32, marker);
    return copy;
}

void replaceFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::error_code ec;
    // Removes only this name: other hard links keep the old content, and a symbolic link goes
    // without its target being touched. A file that does not exist yet is no error.
    fs::remove(path, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out << bytes;
}


// The map sorts by relative path, so two snapshots compare equal whatever order the directory was
// listed in.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
    std::map<std::string, std::string> items;
    for (auto it = fs::recursive_directory_iterator(directory); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), directory).string();
        // Links are tested first because is_directory follows them; a link to a directory would
        // otherwise be recorded as a directory. The iterator does not descend into such links by
        // default.
        if (it->is_symlink())
            items[name] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            items[name] = "<directory>";
        else {
            std::string bytes = readText(it->path());
            // A file of 4096 bytes is kept whole; one of 4097 is stored as its size and digest, so
            // a change still shows.
            items[name] = bytes.size() <= 4096 ? bytes
                                               : std::to_string(bytes.size()) + " bytes, SHA-256 " + sha256Text(bytes);
        }
    }
    return items;
}

// Exceptions of other types pass through to the test. ADD_FAILURE does not end the function, so a
// placeholder error has to be returned.
Error errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const Error& error) {
        return error;
    }
    ADD_FAILURE() << "expected an error";
    return Error("none", -1, "");
}

// An empty file name yields the module directory itself, which makeSupportedWmiEngine uses to
// create it.
fs::path engineModule(const fs::path& engineRoot, const std::string& fileName) {
    return engineRoot / "lib/wine/x86_64-windows" / fileName;
}

SyntheticEngine makeSyntheticEngine(const fs::path& root) {
    SyntheticEngine engine;
    engine.root = root;
    engine.modules["comdlg32.dll"] = fakeModule("comdlg32");
    engine.modules["shell32.dll"] = fakeModule("shell32", 240);
    engine.modules["wininet.dll"] = fakeModule("wininet");
    std::string wbemprox = fakeModule("wbemprox");
    // The text in UTF-16LE: 13 characters and a terminator, 28 bytes. The length is explicit
    // because a plain C string would end at the first zero byte.
    const std::string placeholder("S\0e\0r\0i\0a\0l\0 \0n\0u\0m\0b\0e\0r\0\0\0", 28);
    // Offset 120 lies past the marker, which ends at 96, and 120 + 28 = 148 fits in the 200 bytes.
    // The constants below repeat 120 and 148 and must change together with it.
    wbemprox.replace(120, 28, placeholder);
    engine.modules["wbemprox.dll"] = wbemprox;
    for (const auto& [name, bytes] : engine.modules) replaceFile(engineModule(root, name), bytes);

    engine.constants.fileDialogOriginals = {
        {"comdlg32", sha256Text(engine.modules["comdlg32.dll"])},
        {"shell32", sha256Text(engine.modules["shell32.dll"])}};
    engine.constants.wininetSHA256 = sha256Text(engine.modules["wininet.dll"]);
    // Taken after the placeholder went in, so it matches the file on disk.
    engine.constants.wbemproxSHA256 = sha256Text(wbemprox);
    engine.constants.biosSerialOffset = 120;
    engine.constants.biosMinimumSize = 148;
    return engine;
}

SyntheticEngine makeSupportedWmiEngine(const fs::path& root, const fs::path& realEngine) {
    SyntheticEngine engine;
    engine.root = root;
    engine.constants = EngineModuleConstants::compiled();
    fs::create_directories(engineModule(root, ""));
    for (const char* name : {"comdlg32.dll", "shell32.dll", "wininet.dll"})
        fs::create_symlink(engineModule(realEngine, name), engineModule(root, name));
    std::ifstream in(engineModule(realEngine, "wbemprox.dll"), std::ios::binary);
    std::string wbemprox((std::istreambuf_iterator<char>(in)), {});
    const std::string placeholder("S\0e\0r\0i\0a\0l\0 \0n\0u\0m\0b\0e\0r\0\0\0", 28);
    // Overwrites as many bytes as it inserts, so the offsets of everything behind it stay put.
    wbemprox.replace(engine.constants.biosSerialOffset, placeholder.size(), placeholder);
    replaceFile(engineModule(root, "wbemprox.dll"), wbemprox);
    // The digest must be computed before the bytes are moved into the map on the next line.
    engine.constants.wbemproxSHA256 = sha256Text(wbemprox);
    engine.modules["wbemprox.dll"] = std::move(wbemprox);
    return engine;
}

std::map<std::string, std::string> writeFileDialogBridge(
    const fs::path& directory, const std::map<std::string, std::string>& originals,
    const std::string& engineComdlg32, const std::string& engineShell32,
    const std::string& comdlg32Adapter, const std::string& shell32Adapter) {
    // The adapters take the engine's file names, while the marked engine copies move to names of
    // their own.
    std::map<std::string, std::string> shipped = {
        {"comdlg32.dll", comdlg32Adapter},
        {"shell32.dll", shell32Adapter},
        {"qelvan_fd_comdlg32.dll", withMarker(engineComdlg32, "Qelvan file dialogs comdlg32 v1")},
        {"qelvan_fd_shell32.dll", withMarker(engineShell32, "Qelvan file dialogs shell32 v1")},
    };
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [name, bytes] : shipped) {
        replaceFile(directory / name, bytes);
        // Digests cover the bytes as shipped, marker included. `originals` goes into the manifest
        // as passed, unchecked, so a test can name digests that do not fit.
        files[name] = sha256Text(bytes);
    }
    nlohmann::json manifest = {{"schema", 1}, {"originals", originals}, {"files", files}};
    replaceFile(directory / "manifest.json", manifest.dump());
    return shipped;
}

std::map<std::string, std::string> writeURLCompatibility(const fs::path& directory,
                                                         const std::string& engineDigest,
                                                         const std::string& engineWininet,
                                                         const std::string& wrapper) {
    // As in the file dialog bridge, the wrapper takes the engine's name. `engineDigest` is not
    // derived from `engineWininet`, so a caller can make the two disagree.
    std::map<std::string, std::string> shipped = {
        {"wininet.dll", wrapper},
        {"qelvanstudio_wininet.dll", withMarker(engineWininet, "Qelvan WinInet original v1")},
    };
    nlohmann::json files = nlohmann::json::object();
    for (const auto& [name, bytes] : shipped) {
        replaceFile(directory / name, bytes);
        files[name] = sha256Text(bytes);
    }
    nlohmann::json manifest = {{"schema", 1}, {"originalSHA256", engineDigest}, {"files", files}};
    replaceFile(directory / "manifest.json", manifest.dump());
    return shipped;
}

// The returned function keeps a pointer to this object, which must outlive it and stay in place.
// The count rises before `duringPrepare` runs, so that callback sees its own call included; it is
// looked up at call time and may be set later.
Prepare Hooks::prepare() {
    return [this] {
        ++prepares;
        if (duringPrepare) duringPrepare();
    };
}

Note Hooks::note() {
    return [this](const std::string& line) { notes.push_back(line); };
}

}  // namespace qelvan::testing
