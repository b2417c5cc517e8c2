#include "compat/url_compatibility.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "compat/module_bytes.h"
#include "base/record_fields.h"
#include "platform/scanned_file.h"
#include "base/records.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"

namespace qelvan::URLCompatibility {

namespace {

namespace fs = std::filesystem;
using files::Bytes;

constexpr const char* stateName = ".qelvanstudio-url-compatibility.json";
constexpr const char* manifestName = "manifest.json";
constexpr const char* targetName = "wininet.dll";
constexpr const char* preservedName = "qelvanstudio_wininet.dll";

constexpr const char* customModuleMessage =
    "检测到自定义 WinInet 模块，已保留原文件，未覆盖 URL 兼容设置。";

struct State {
    std::int64_t schema = 0;
    bool originalExisted = false;
    std::vector<std::string> wrapperHashes;
    std::string vendorHash;
};

struct Manifest {
    std::int64_t schema = 0;
    std::string originalSHA256;
    std::map<std::string, std::string> files;
};

// The regular-file read: absent when nothing is there; a link or any other non-regular item is
// refused without being followed.
std::optional<Bytes> readRegular(FileSystem& files, const fs::path& path) {
    auto result = files.readRegularFile(path);
    if (result.notRegular)
        throw failure("URL 兼容模块路径不是普通文件，已保留原文件：" + path.filename().string());
    return std::move(result.bytes);
}

State decodeState(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = records::decode(bytes, stateName);
    return State{
        integer(member(record, "schema", stateName), stateName),
        boolean(member(record, "originalExisted", stateName), stateName),
        textList(member(record, "wrapperHashes", stateName), stateName),
        text(member(record, "vendorHash", stateName), stateName),
    };
}

Bytes encodeState(const State& state) {
    return records::encodeCompact({{"schema", state.schema},
                                   {"originalExisted", state.originalExisted},
                                   {"wrapperHashes", state.wrapperHashes},
                                   {"vendorHash", state.vendorHash}});
}

Manifest decodeManifest(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = records::decode(bytes, manifestName);
    return Manifest{
        integer(member(record, "schema", manifestName), manifestName),
        text(member(record, "originalSHA256", manifestName), manifestName),
        textMap(member(record, "files", manifestName), manifestName),
    };
}

// readRegular for a module file: the bytes are kept only when they match none of `known`.
ScannedFile readModule(FileSystem& files, const fs::path& path, const std::vector<std::string_view>& known) {
    ScanResult result = files.scanRegularFile(path, known);
    if (result.notRegular)
        throw failure("URL 兼容模块路径不是普通文件，已保留原文件：" + path.filename().string());
    return result.file;
}

std::optional<MappedFile> mapIfPossible(const fs::path& path) {
    try {
        return MappedFile::open(path);
    } catch (const Error&) {
        return std::nullopt;
    }
}

std::string_view viewOf(const std::optional<MappedFile>& file) {
    return file ? file->bytes() : std::string_view();
}

// Whether a file read earlier (absent or bytes) already holds what is wanted (nothing or bytes).
bool holds(const ScannedFile& current, std::optional<std::string_view> wanted) {
    if (!current.present()) return !wanted;
    return wanted && current.bytes() == *wanted;
}

}  // namespace

Error failure(const std::string& message) {
    return Error(domains::urlCompatibility, 1, message);
}

bool apply(FileSystem& files, const fs::path& resources, const fs::path& engineRoot, const fs::path& prefix,
           bool enabled, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants) {
    const fs::path system32 = prefix / "drive_c/windows/system32";
    const fs::path statePath = prefix / stateName;
    const fs::path target = system32 / targetName;
    const fs::path preserved = system32 / preservedName;

    const std::optional<Bytes> stateBytes = readRegular(files, statePath);
    if (!enabled && !stateBytes) return false;
    std::optional<State> state;
    if (stateBytes) {
        state = decodeState(*stateBytes);
        if (state->schema != 1) throw failure("未知的 URL 兼容模块状态版本。");
    }

    // Every content below stays in place until the end of the run, as the memo requires. The
    // engine's and the bundle's files are mapped, not copied: they are read on every start.
    moduleBytes::DigestMemo digests;
    const MappedFile engineFile = MappedFile::open(moduleBytes::engineModulePath(engineRoot, targetName));
    const std::string_view engine = engineFile.bytes();
    if (digests.of(engine) != constants.wininetSHA256)
        throw failure("URL 兼容模块不支持此 Wine 引擎，请使用已验证的版本。");
    const Bytes marked = moduleBytes::markedCopy(
        engine, moduleBytes::paddedASCII("Qelvan WinInet original v1", moduleBytes::markerLength));
    const std::string markedDigest = digests.of(marked);
    if (state && state->vendorHash != markedDigest)
        throw failure("URL 兼容模块状态与原 Wine 模块不匹配。");

    // The shipped files are what an installed prefix holds; mapped now, they let the prefix's
    // copies be recognised without copying them. A shipped file that cannot be opened fails the
    // run later, where the manifest is checked.
    std::optional<MappedFile> wrapperFile;
    std::optional<MappedFile> shippedMarkedFile;
    if (enabled) {
        wrapperFile = mapIfPossible(resources / targetName);
        shippedMarkedFile = mapIfPossible(resources / preservedName);
    }
    const ScannedFile currentTarget = readModule(files, target, {engine, viewOf(wrapperFile)});
    const ScannedFile currentPreserved =
        readModule(files, preserved, {marked, viewOf(shippedMarkedFile)});

    bool targetHoldsWrapper = false;
    std::string targetDigest;
    if (currentTarget.present() && currentTarget.bytes() != engine) {
        if (state) {
            targetDigest = digests.of(currentTarget.bytes());
            targetHoldsWrapper = std::find(state->wrapperHashes.begin(), state->wrapperHashes.end(),
                                           targetDigest) != state->wrapperHashes.end();
        }
        if (!targetHoldsWrapper) throw failure(customModuleMessage);
    }
    if (currentPreserved.present() && (!state || currentPreserved.bytes() != marked))
        throw failure(customModuleMessage);
    std::optional<std::string_view> restore;
    if (state && state->originalExisted) restore = engine;

    std::string_view wrapper;
    std::string_view shippedMarked;
    std::optional<Bytes> newState;
    std::optional<std::string_view> wantedTarget = restore;
    std::optional<std::string_view> wantedPreserved;
    if (enabled) {
        const Manifest manifest = decodeManifest(files.readFile(resources / manifestName));
        const bool filesMatch = manifest.files.size() == 2 && manifest.files.count(targetName) &&
                                manifest.files.count(preservedName);
        if (manifest.schema != 1 || manifest.originalSHA256 != constants.wininetSHA256 ||
            !filesMatch)
            throw failure("URL 兼容模块清单不匹配。");
        if (!wrapperFile) wrapperFile = MappedFile::open(resources / targetName);
        if (!shippedMarkedFile) shippedMarkedFile = MappedFile::open(resources / preservedName);
        wrapper = wrapperFile->bytes();
        shippedMarked = shippedMarkedFile->bytes();
        const std::string wrapperDigest = digests.of(wrapper);
        if (wrapperDigest != manifest.files.at(targetName) || shippedMarked != marked ||
            digests.of(shippedMarked) != manifest.files.at(preservedName))
            throw failure("URL 兼容模块完整性校验失败，请重新打包。");

        State next;
        next.schema = 1;
        next.originalExisted = state ? state->originalExisted : currentTarget.present();
        next.wrapperHashes = {wrapperDigest};
        if (targetHoldsWrapper && targetDigest != wrapperDigest)
            next.wrapperHashes.push_back(targetDigest);
        next.vendorHash = markedDigest;
        newState = encodeState(next);
        wantedTarget = wrapper;
        wantedPreserved = shippedMarked;
    }

    if (holds(currentTarget, wantedTarget) && holds(currentPreserved, wantedPreserved) &&
        stateBytes && newState && *stateBytes == *newState) {
        note("Chinese URL compatibility module reused");
        return enabled;
    }

    prepare();
    if (readModule(files, target, {currentTarget.bytes()}) != currentTarget ||
        readModule(files, preserved, {currentPreserved.bytes()}) != currentPreserved ||
        readRegular(files, statePath) != stateBytes)
        throw failure("准备期间 URL 兼容模块发生变化，已停止覆盖。");

    if (enabled) {
        files.createDirectories(system32);
        // The state goes first and names both the old and the new wrapper, so a run stopped
        // part-way is recognised and completed by the next one.
        files.writePrivateAtomically(*newState, statePath);
        if (!holds(currentPreserved, shippedMarked))
            files.writePrivateAtomically(Bytes(shippedMarked), preserved);
        if (!holds(currentTarget, wrapper)) files.writePrivateAtomically(Bytes(wrapper), target);
        note("Chinese URL compatibility enabled; WinInet forwarding verified");
    } else {
        if (restore)
            files.writePrivateAtomically(Bytes(*restore), target);
        else if (currentTarget.present())
            files.removeFile(target);
        if (currentPreserved.present()) files.removeFile(preserved);
        files.removeFile(statePath);
        note("Chinese URL compatibility disabled; original Wine module restored");
    }
    return enabled;
}

}  // namespace qelvan::URLCompatibility
