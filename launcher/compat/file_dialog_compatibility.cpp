#include "compat/file_dialog_compatibility.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>

#include "compat/module_bytes.h"
#include "base/record_fields.h"
#include "platform/scanned_file.h"
#include "base/records.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"

namespace qelvan::FileDialogCompatibility {

namespace {

namespace fs = std::filesystem;
using files::Bytes;

constexpr const char* stateName = ".qelvanstudio-file-dialogs.json";
constexpr const char* manifestName = "manifest.json";
constexpr const char* preservedPrefix = "qelvan_fd_";

struct State {
    std::int64_t schema = 0;
    std::map<std::string, bool> existed;
    std::map<std::string, std::vector<std::string>> owned;
};

struct Manifest {
    std::int64_t schema = 0;
    std::map<std::string, std::string> originals;
    std::map<std::string, std::string> files;
};

// What one preserved name must hold: Wine's module `engineName` with `marker` at offset 64.
struct MarkedCopy {
    std::string engineName;
    std::string marker;
};

// The regular-file read: absent when nothing is there; a link or any other non-regular item is
// refused without being followed.
std::optional<Bytes> read(FileSystem& files, const fs::path& path) {
    auto result = files.readRegularFile(path);
    if (result.notRegular)
        throw failure("文件窗口桥接路径不是普通文件，已保留：" + path.filename().string());
    return std::move(result.bytes);
}

// `read` for a module file: the bytes are kept only when they match none of `known`.
ScannedFile read(FileSystem& files, const fs::path& path, const std::vector<std::string_view>& known) {
    ScanResult result = files.scanRegularFile(path, known);
    if (result.notRegular)
        throw failure("文件窗口桥接路径不是普通文件，已保留：" + path.filename().string());
    return result.file;
}

State decodeState(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = records::decode(bytes, stateName);
    return State{
        integer(member(record, "schema", stateName), stateName),
        booleanMap(member(record, "existed", stateName), stateName),
        textListMap(member(record, "owned", stateName), stateName),
    };
}

Bytes encodeState(const State& state) {
    return records::encodeCompact(
        {{"schema", state.schema}, {"existed", state.existed}, {"owned", state.owned}});
}

Manifest decodeManifest(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = records::decode(bytes, manifestName);
    return Manifest{
        integer(member(record, "schema", manifestName), manifestName),
        textMap(member(record, "originals", manifestName), manifestName),
        textMap(member(record, "files", manifestName), manifestName),
    };
}

template <typename Map>
bool hasKeys(const Map& map, const std::vector<std::string>& names) {
    if (map.size() != names.size()) return false;
    return std::all_of(names.begin(), names.end(),
                       [&](const std::string& name) { return map.count(name) != 0; });
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool lies(const fs::path& inner, const fs::path& outer) {
    std::string outerText = outer.string();
    if (outerText.empty() || outerText.back() != '/') outerText += '/';
    return inner.string().rfind(outerText, 0) == 0;
}

}  // namespace

Error failure(const std::string& message) {
    return Error(domains::fileDialogCompatibility, 1, message);
}

std::vector<std::string> managedFileNames(const std::map<std::string, std::string>& originals) {
    std::vector<std::string> names;
    for (const auto& entry : originals) {  // std::map iterates in ascending key order
        names.push_back(entry.first + ".dll");
        names.push_back(preservedPrefix + entry.first + ".dll");
    }
    return names;
}

std::string marker(const std::string& moduleName) {
    return moduleBytes::paddedASCII("Qelvan file dialogs " + moduleName + " v1",
                                    moduleBytes::markerLength);
}

bool apply(FileSystem& files, const fs::path& resources, const fs::path& engineRoot, const fs::path& prefix,
           bool enabled, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants) {
    const fs::path statePath = prefix / stateName;
    const std::optional<Bytes> stateBytes = read(files, statePath);
    if (!enabled && !stateBytes) return false;
    std::optional<State> state;
    if (stateBytes) state = decodeState(*stateBytes);

    const std::vector<std::string> names = managedFileNames(constants.fileDialogOriginals);
    if (state && (state->schema != 1 || !hasKeys(state->owned, names) ||
                  !hasKeys(state->existed, names)))
        throw failure("文件窗口桥接状态版本或内容不匹配。");

    // Every content below stays in its mapping or map node until the end of the run, as the
    // memo requires. The engine's and the bundle's files are mapped, not copied: they are read
    // on every start.
    moduleBytes::DigestMemo digests;
    std::map<std::string, MappedFile> engineFiles;
    std::map<std::string, std::string_view> engine;
    std::map<std::string, MarkedCopy> markedCopies;
    for (const auto& [key, expected] : constants.fileDialogOriginals) {
        const std::string name = key + ".dll";
        const std::string_view bytes = engine[name] =
            engineFiles.emplace(name, MappedFile::open(moduleBytes::engineModulePath(engineRoot, name)))
                .first->second.bytes();
        if (digests.of(bytes) != expected) throw failure("文件窗口桥接不支持此 Wine 引擎。");
        markedCopies[preservedPrefix + name] = MarkedCopy{name, marker(key)};
    }

    const fs::path system32 = prefix / "drive_c/windows/system32";
    if (!lies(files.resolvedAsFarAsItExists(system32), files.resolvedAsFarAsItExists(prefix)))
        throw failure("文件窗口桥接的 system32 路径超出当前客户端目录，未修改。");

    // The shipped files are what an installed prefix holds; mapped now, they let the prefix's
    // copies be recognised without copying them. A shipped file that cannot be opened fails the
    // run later, where the manifest is checked.
    std::map<std::string, MappedFile> shipped;
    if (enabled) {
        for (const std::string& name : names) {
            try {
                shipped.emplace(name, MappedFile::open(resources / name));
            } catch (const Error&) {
            }
        }
    }

    std::map<std::string, bool> existed = state ? state->existed : std::map<std::string, bool>{};
    std::map<std::string, ScannedFile> current;
    for (const std::string& name : names) {
        std::vector<std::string_view> known;
        if (auto wine = engine.find(name); wine != engine.end()) known.push_back(wine->second);
        if (auto file = shipped.find(name); file != shipped.end()) known.push_back(file->second.bytes());
        ScannedFile found = read(files, system32 / name, known);
        if (!found.present()) {
            if (!state) existed[name] = false;
            continue;
        }
        const std::string_view bytes = (current[name] = std::move(found)).bytes();
        auto wine = engine.find(name);
        if (wine != engine.end() && bytes == wine->second) {
            if (!state) existed[name] = true;
            continue;
        }
        if (state && contains(state->owned.at(name), digests.of(bytes))) continue;
        throw failure("检测到自定义 " + name + "，已保留原文件，未启用原生文件窗口。");
    }

    std::map<std::string, std::string_view> desired;
    std::optional<Bytes> newState;
    if (enabled) {
        const Manifest manifest = decodeManifest(files.readFile(resources / manifestName));
        if (manifest.schema != 1 || manifest.originals != constants.fileDialogOriginals ||
            !hasKeys(manifest.files, names))
            throw failure("文件窗口桥接清单不匹配。");
        State next;
        next.schema = 1;
        next.existed = existed;
        for (const std::string& name : names) {
            auto file = shipped.find(name);
            if (file == shipped.end()) file = shipped.emplace(name, MappedFile::open(resources / name)).first;
            const std::string_view bytes = file->second.bytes();
            const std::string digest = digests.of(bytes);
            auto listed = manifest.files.find(name);
            auto copy = markedCopies.find(name);
            if (listed == manifest.files.end() || listed->second != digest ||
                (copy != markedCopies.end() &&
                 !moduleBytes::isMarkedCopy(bytes, engine.at(copy->second.engineName),
                                            copy->second.marker)))
                throw failure("文件窗口桥接完整性校验失败：" + name);
            desired[name] = bytes;
            std::vector<std::string>& owned = next.owned[name];
            owned.push_back(digest);
            auto present = current.find(name);
            if (state && present != current.end()) {
                const std::string previous = digests.of(present->second.bytes());
                if (previous != digest && contains(state->owned.at(name), previous))
                    owned.push_back(previous);
            }
        }
        newState = encodeState(next);
    } else {
        for (const std::string& name : names) {
            auto was = existed.find(name);
            auto wine = engine.find(name);
            if (was != existed.end() && was->second && wine != engine.end())
                desired[name] = wine->second;
        }
    }

    const bool filesInPlace =
        current.size() == desired.size() &&
        std::all_of(current.begin(), current.end(), [&](const auto& entry) {
            auto wanted = desired.find(entry.first);
            return wanted != desired.end() && wanted->second == entry.second.bytes();
        });
    if (filesInPlace && stateBytes && newState && *stateBytes == *newState) {
        note("Native file-dialog adapters reused");
        return true;
    }

    prepare();
    if (read(files, statePath) != stateBytes) throw failure("文件窗口桥接状态在准备期间发生变化。");
    for (const std::string& name : names) {
        auto before = current.find(name);
        const ScannedFile earlier =
            before == current.end() ? ScannedFile() : before->second;
        if (read(files, system32 / name, {earlier.bytes()}) != earlier)
            throw failure("文件窗口桥接模块在准备期间发生变化。");
    }

    // The state goes first and keeps the digests of what it replaces, so a run stopped
    // part-way is recognised and completed by the next one.
    if (newState) files.writeFileAtomically(statePath, *newState);

    // Wine's modules under their qelvan_fd_ names exist before the adapters that reach them,
    // and the adapters are gone before those modules go.
    std::vector<std::string> order = names;
    std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
        const bool aPreserved = a.rfind(preservedPrefix, 0) == 0;
        const bool bPreserved = b.rfind(preservedPrefix, 0) == 0;
        return enabled ? (aPreserved && !bPreserved) : (!aPreserved && bPreserved);
    });
    for (const std::string& name : order) {
        auto wanted = desired.find(name);
        auto present = current.find(name);
        if (wanted != desired.end()) {
            if (present == current.end() || present->second.bytes() != wanted->second)
                files.writeFileAtomically(system32 / name, Bytes(wanted->second));
        } else if (present != current.end()) {
            files.removeFile(system32 / name);
        }
    }

    if (enabled) {
        note("Native file-dialog adapters installed; unsupported dialogs keep Wine behavior");
    } else {
        files.removeFile(statePath);
        note("Native file-dialog adapters removed; original Wine dialogs restored");
    }
    return enabled;
}

}  // namespace qelvan::FileDialogCompatibility
