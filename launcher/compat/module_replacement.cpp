#include "compat/module_replacement.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/records.h"
#include "compat/module_bytes.h"
#include "compat/module_digest_cache.h"
#include "platform/mapped_file.h"
#include "platform/scanned_file.h"

namespace qelvan::ModuleReplacement {

namespace {

namespace fs = std::filesystem;

constexpr const char* manifestName = "manifest.json";

Error failure(const Description& set, const std::string& message) {
    return Error(set.errorDomain, 1, message);
}

// The regular-file read: absent when nothing is there; a link or any other non-regular item is
// refused without being followed.
std::optional<Bytes> readRegular(FileSystem& files, const Description& set, const fs::path& path) {
    auto result = files.readRegularFile(path);
    if (result.notRegular) throw failure(set, set.texts.notRegular + path.filename().string());
    return std::move(result.bytes);
}

// readRegular for a module file: the bytes are kept only when they match none of `known`. With
// `digests`, a file whose identity an earlier run saw holding one of them is not read again.
ScannedFile scanModule(FileSystem& files, const Description& set, const fs::path& path,
                       const std::vector<std::string_view>& known, moduleBytes::DigestMemo* digests = nullptr) {
    ScanResult result = digests ? digests->scan(files, path, known) : files.scanRegularFile(path, known);
    if (result.notRegular) throw failure(set, set.texts.notRegular + path.filename().string());
    return result.file;
}

template <typename Map>
bool hasKeys(const Map& map, const std::vector<ManagedFile>& managed) {
    return map.size() == managed.size() &&
           std::all_of(managed.begin(), managed.end(),
                       [&](const ManagedFile& file) { return map.count(file.name) != 0; });
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool lies(const fs::path& inner, const fs::path& outer) {
    std::string outerText = outer.string();
    if (outerText.empty() || outerText.back() != '/') outerText += '/';
    return inner.string().rfind(outerText, 0) == 0;
}

// The shipped manifest's file digests, once it is known to describe this set for this engine.
std::map<std::string, std::string> manifestFiles(FileSystem& files, const Description& set,
                                                 const fs::path& resources) {
    using namespace recordFields;
    const Json record = records::decode(files.readFile(resources / manifestName), manifestName);
    const std::int64_t schema = integer(member(record, "schema", manifestName), manifestName);
    const bool namesEngine = set.manifestNamesEngine(record, manifestName);
    std::map<std::string, std::string> digests = textMap(member(record, "files", manifestName), manifestName);
    if (schema != 1 || !namesEngine || !hasKeys(digests, set.files)) throw failure(set, set.texts.manifestMismatch);
    return digests;
}

// Whether a file found earlier (absent or bytes) already holds what is wanted (nothing or bytes).
bool holds(const std::map<std::string, ScannedFile>& current,
           const std::map<std::string, std::string_view>& wanted, const std::string& name) {
    auto present = current.find(name);
    auto desired = wanted.find(name);
    if (present == current.end()) return desired == wanted.end();
    return desired != wanted.end() && moduleBytes::sameBytes(present->second.bytes(), desired->second);
}

}  // namespace

bool apply(FileSystem& files, const Description& set, const fs::path& resources, const fs::path& engineRoot,
           const fs::path& prefix, bool enabled, const Prepare& prepare, const Note& note,
           ModuleDigestCache* digestCache) {
    const Texts& texts = set.texts;
    const fs::path statePath = prefix / set.stateName;
    const std::optional<Bytes> stateBytes = readRegular(files, set, statePath);
    if (!enabled && !stateBytes) return false;
    std::optional<State> state;
    if (stateBytes) {
        state = set.decodeState(*stateBytes);
        if (state->schema != 1 || !hasKeys(state->owned, set.files) || !hasKeys(state->existed, set.files))
            throw failure(set, texts.unknownState);
    }

    // Every content below stays in its mapping or map node until the end of the run, as the
    // memo requires. The engine's and the bundle's files are mapped, not copied: they are read
    // on every start.
    moduleBytes::DigestMemo digests(digestCache);
    std::map<std::string, MappedFile> engineFiles;
    std::map<std::string, std::string_view> engine;
    std::map<std::string, std::string> engineDigests;
    for (const EngineModule& module : set.engineModules) {
        const fs::path path = moduleBytes::engineModulePath(engineRoot, module.fileName);
        const MappedFile& mapped = engineFiles.emplace(module.fileName, MappedFile::open(path)).first->second;
        engine[module.fileName] = mapped.bytes();
        if (digests.of(mapped) != module.digest) throw failure(set, texts.unsupportedEngine);
        engineDigests[module.fileName] = module.digest;
    }

    const fs::path system32 = prefix / "drive_c/windows/system32";
    if (!texts.system32OutsidePrefix.empty() &&
        !lies(files.resolvedAsFarAsItExists(system32), files.resolvedAsFarAsItExists(prefix)))
        throw failure(set, texts.system32OutsidePrefix);

    // The shipped files are what an installed prefix holds; mapped now, they let the prefix's
    // copies be recognised without copying them. A shipped file that cannot be opened fails the
    // run later, where the manifest is checked.
    std::map<std::string, MappedFile> shipped;
    if (enabled) {
        for (const ManagedFile& file : set.files) {
            try {
                shipped.emplace(file.name, MappedFile::open(resources / file.name));
            } catch (const Error&) {
            }
        }
        // Their digests are needed below anyway; known now, a prefix copy that matches one is
        // recognised by the digest of the shipped file it matched instead of being hashed.
        for (const auto& [name, mapped] : shipped) digests.of(mapped);
    }

    // A set whose state names its marked copies' digests needs the copies themselves; the others
    // recognise them against the shipped files, which saves copying the engine's modules. A
    // shipped file an earlier run found to be the marked copy stands for it; otherwise the copy
    // is built from the engine's module.
    std::map<std::string, Bytes> builtCopies;
    std::map<std::string, std::string_view> markedCopies;
    if (!texts.stateOfAnotherEngine.empty()) {
        for (const ManagedFile& file : set.files) {
            if (!file.preserved()) continue;
            const std::string& source = engineDigests.at(file.engineModule);
            const std::optional<std::string> found = digests.markedCopyDigest(source, file.marker);
            const auto bundled = shipped.find(file.name);
            std::string copyDigest;
            if (found && bundled != shipped.end() && digests.of(bundled->second) == *found) {
                markedCopies[file.name] = bundled->second.bytes();
                copyDigest = *found;
            } else {
                const Bytes& copy = builtCopies[file.name] =
                    moduleBytes::markedCopy(engine.at(file.engineModule), file.marker);
                markedCopies[file.name] = copy;
                copyDigest = digests.of(copy);
                digests.rememberMarkedCopy(copyDigest, source, file.marker);
            }
            if (state && state->owned.at(file.name) != std::vector<std::string>{copyDigest})
                throw failure(set, texts.stateOfAnotherEngine);
        }
    }

    // What system32 holds, each file proven to be Wine's module or one the state records.
    std::map<std::string, bool> existed = state ? state->existed : std::map<std::string, bool>{};
    std::map<std::string, ScannedFile> current;
    std::map<std::string, std::string> ownedFound;  // name to the digest of the launcher's content there
    for (const ManagedFile& file : set.files) {
        const std::string_view wine = file.preserved() ? std::string_view() : engine.at(file.engineModule);
        std::vector<std::string_view> known;
        if (!file.preserved()) known.push_back(wine);
        if (auto copy = markedCopies.find(file.name); copy != markedCopies.end()) known.push_back(copy->second);
        if (auto bundled = shipped.find(file.name); bundled != shipped.end()) known.push_back(bundled->second.bytes());
        ScannedFile found = scanModule(files, set, system32 / file.name, known, &digests);
        if (!found.present()) {
            if (!state) existed[file.name] = false;
            continue;
        }
        const std::string_view bytes = (current[file.name] = std::move(found)).bytes();
        if (!file.preserved() && bytes == wine) {
            if (!state) existed[file.name] = true;
            continue;
        }
        if (state) {
            std::string digest = digests.of(bytes);
            if (contains(state->owned.at(file.name), digest)) {
                ownedFound[file.name] = std::move(digest);
                continue;
            }
        }
        throw failure(set, texts.customFile(file.name));
    }

    std::map<std::string, std::string_view> desired;
    std::optional<Bytes> newState;
    if (enabled) {
        const std::map<std::string, std::string> listed = manifestFiles(files, set, resources);
        State next{1, existed, {}};
        for (const ManagedFile& file : set.files) {
            auto bundled = shipped.find(file.name);
            if (bundled == shipped.end())
                bundled = shipped.emplace(file.name, MappedFile::open(resources / file.name)).first;
            const std::string_view bytes = bundled->second.bytes();
            const std::string digest = digests.of(bundled->second);
            if (listed.at(file.name) != digest ||
                (file.preserved() && !digests.isMarkedCopy(bytes, digest, engine.at(file.engineModule),
                                                           engineDigests.at(file.engineModule), file.marker)))
                throw failure(set, texts.integrity(file.name));
            desired[file.name] = bytes;
            // The content this run replaces stays the launcher's until the next run has seen the
            // new one in place: a run stopped part-way leaves either, and both are recognised.
            std::vector<std::string>& owned = next.owned[file.name];
            owned.push_back(digest);
            if (auto previous = ownedFound.find(file.name); previous != ownedFound.end() && previous->second != digest)
                owned.push_back(previous->second);
        }
        newState = set.encodeState(next);
    } else {
        for (const ManagedFile& file : set.files) {
            auto was = existed.find(file.name);
            if (!file.preserved() && was != existed.end() && was->second)
                desired[file.name] = engine.at(file.engineModule);
        }
    }

    const bool filesInPlace = std::all_of(set.files.begin(), set.files.end(),
                                          [&](const ManagedFile& file) { return holds(current, desired, file.name); });
    if (filesInPlace && stateBytes && newState && *stateBytes == *newState) {
        note(texts.reused);
        return enabled;
    }

    prepare();
    const auto checkState = [&] {
        if (readRegular(files, set, statePath) != stateBytes) throw failure(set, texts.stateChangedDuringPrepare);
    };
    const auto checkModules = [&] {
        for (const ManagedFile& file : set.files) {
            auto before = current.find(file.name);
            const ScannedFile earlier = before == current.end() ? ScannedFile() : before->second;
            if (scanModule(files, set, system32 / file.name, {earlier.bytes()}) != earlier)
                throw failure(set, texts.modulesChangedDuringPrepare);
        }
    };
    if (set.rechecksStateFirst) {
        checkState();
        checkModules();
    } else {
        checkModules();
        checkState();
    }

    if (enabled && set.createsSystem32) files.createDirectories(system32);
    // The state goes first and keeps the digests of what it replaces, so a run stopped
    // part-way is recognised and completed by the next one. Every write is flushed before its
    // rename: after a power cut a file is either the old one or the whole new one, never an
    // empty file that every later start would refuse.
    if (newState) files.writePrivateAtomically(*newState, statePath);

    std::vector<const ManagedFile*> order;
    for (const ManagedFile& file : set.files) order.push_back(&file);
    std::stable_partition(order.begin(), order.end(),
                          [&](const ManagedFile* file) { return file->preserved() == enabled; });
    for (const ManagedFile* file : order) {
        const fs::path path = system32 / file->name;
        auto wanted = desired.find(file->name);
        if (wanted != desired.end()) {
            if (!holds(current, desired, file->name) || (!enabled && set.rewritesRestoredModules))
                files.writePrivateAtomically(wanted->second, path);
        } else if (current.count(file->name)) {
            files.removeFile(path);
        }
    }

    if (enabled) {
        note(texts.installed);
    } else {
        files.removeFile(statePath);
        note(texts.removed);
    }
    return enabled;
}

}  // namespace qelvan::ModuleReplacement
