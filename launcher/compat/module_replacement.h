#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/module_hooks.h"
#include "base/record_fields.h"
#include "platform/file_system.h"

namespace qelvan {
class ModuleDigestCache;
}  // namespace qelvan

// Shipped Windows modules that take the places of Wine's own in the prefix's system32, while
// Wine's modules stay beside them under other names, with their builtin marker replaced, for the
// shipped ones to forward to. The URL wrapper and the file-dialog adapters are two such sets:
// each describes itself here (names, markers, state record, texts) and apply() runs the
// procedure they share. It decides everything before it calls `prepare`, checks again after
// it, writes the state record before any module and removes it after all of them, and touches
// only files proven to be Wine's own (byte for byte) or the launcher's own (by a recorded digest).
namespace qelvan::ModuleReplacement {

using files::Bytes;

// A module of the one engine build the shipped set was made for, read from
// engineRoot/lib/wine/x86_64-windows/.
struct EngineModule {
    std::string fileName;  // "wininet.dll"
    std::string digest;    // the digest text that build's module has
};

// One file the set manages in system32.
struct ManagedFile {
    std::string name;
    // The engine module a pristine prefix holds under `name`, or, for a preserved module, the one
    // it is a marked copy of.
    std::string engineModule;
    // Preserved modules only: the 32 bytes placed at offset 64 of the engine module. Empty for a
    // module the shipped set replaces.
    Bytes marker;

    bool preserved() const { return !marker.empty(); }
};

// The state record as the procedure reads it, whatever its encoding on disk. Both maps are keyed
// by every managed file name.
struct State {
    std::int64_t schema = 0;
    // Whether the file was Wine's own module before the first installation (false: absent).
    std::map<std::string, bool> existed;
    // Digest texts of contents the launcher accepts as its own there: the shipped file's first,
    // then, while a change is under way, the one that change replaces.
    std::map<std::string, std::vector<std::string>> owned;
};

// Every text the set shows or logs.
struct Texts {
    std::string notRegular;  // followed directly by the item's last path component
    std::string unknownState;
    std::string unsupportedEngine;
    // When not empty, the state records the digest of each marked copy, and a record that names
    // another digest than the copy made from this engine is refused with this text.
    std::string stateOfAnotherEngine;
    // When not empty, a system32 that resolves outside the prefix is refused with this text.
    std::string system32OutsidePrefix;
    std::function<std::string(const std::string& fileName)> customFile;
    std::string manifestMismatch;
    std::function<std::string(const std::string& fileName)> integrity;
    std::string stateChangedDuringPrepare;
    std::string modulesChangedDuringPrepare;

    // Log lines: nothing to change; installed or repaired; removed.
    std::string reused;
    std::string installed;
    std::string removed;
};

struct Description {
    const char* errorDomain = "";
    std::string stateName;  // in the prefix's root
    std::vector<EngineModule> engineModules;
    // In the order they are scanned; written with the preserved ones first and removed with
    // them last, so the modules the shipped ones forward to are always there before them.
    std::vector<ManagedFile> files;

    // The state's encoding: a record that does not decode is a JSON-domain error, passed on.
    std::function<State(const Bytes&)> decodeState;
    std::function<Bytes(const State&)> encodeState;
    // Whether the decoded manifest names this engine build; a member of the wrong type makes
    // the manifest unreadable (recordFields).
    std::function<bool(const recordFields::Json& manifest, const std::string& what)> manifestNamesEngine;

    Texts texts;

    // Enabling creates a missing system32, with its parents, before the state is written.
    bool createsSystem32 = false;
    // After `prepare`, the state is compared before the module files rather than after them.
    bool rechecksStateFirst = false;
    // Switching off writes Wine's module back even where the file already holds it.
    bool rewritesRestoredModules = false;
};

// Installs (enabled) or removes (disabled) the set described by `set`. `resources` is the
// bundle directory with the shipped files and their "manifest.json". Returns `enabled`; a
// disabled run on a prefix without the state returns at once and reads nothing else. Calls
// `prepare` at most once, only when something must change, and passes one of the set's log
// lines to `note` on every other successful run. Fails with an Error of the set's domain (code
// 1) carrying one of its texts, or with a platform error passed on as is; nothing written
// before a failure is undone, and the next run completes what it began. With `digestCache`,
// the engine's and the shipped files' digests are taken from it where their files are unchanged.
bool apply(FileSystem& files, const Description& set, const std::filesystem::path& resources,
           const std::filesystem::path& engineRoot, const std::filesystem::path& prefix, bool enabled,
           const Prepare& prepare, const Note& note, ModuleDigestCache* digestCache = nullptr);

}  // namespace qelvan::ModuleReplacement
