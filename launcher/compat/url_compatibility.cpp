#include "compat/url_compatibility.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "compat/module_bytes.h"
#include "compat/record_fields.h"
#include "core/managed_files.h"
#include "platform/file_system.h"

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
std::optional<Bytes> readRegular(const fs::path& path) {
    auto result = files::readRegularFile(path);
    if (result.notRegular)
        throw failure("URL 兼容模块路径不是普通文件，已保留原文件：" + path.filename().string());
    return std::move(result.bytes);
}

State decodeState(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = managed::decode(bytes, stateName);
    return State{
        integer(member(record, "schema", stateName), stateName),
        boolean(member(record, "originalExisted", stateName), stateName),
        textList(member(record, "wrapperHashes", stateName), stateName),
        text(member(record, "vendorHash", stateName), stateName),
    };
}

Bytes encodeState(const State& state) {
    return managed::encodeCompact({{"schema", state.schema},
                                   {"originalExisted", state.originalExisted},
                                   {"wrapperHashes", state.wrapperHashes},
                                   {"vendorHash", state.vendorHash}});
}

Manifest decodeManifest(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = managed::decode(bytes, manifestName);
    return Manifest{
        integer(member(record, "schema", manifestName), manifestName),
        text(member(record, "originalSHA256", manifestName), manifestName),
        textMap(member(record, "files", manifestName), manifestName),
    };
}

// Whether a file read earlier (absent or bytes) already holds what is wanted (nothing or bytes).
bool holds(const std::optional<Bytes>& current, const Bytes* wanted) {
    if (!current) return wanted == nullptr;
    return wanted != nullptr && *current == *wanted;
}

}  // namespace

Error failure(const std::string& message) {
    return Error(domains::urlCompatibility, 1, message);
}

bool apply(const fs::path& resources, const fs::path& engineRoot, const fs::path& prefix,
           bool enabled, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants) {
    const fs::path system32 = prefix / "drive_c/windows/system32";
    const fs::path statePath = prefix / stateName;
    const fs::path target = system32 / targetName;
    const fs::path preserved = system32 / preservedName;

    const std::optional<Bytes> stateBytes = readRegular(statePath);
    if (!enabled && !stateBytes) return false;
    std::optional<State> state;
    if (stateBytes) {
        state = decodeState(*stateBytes);
        if (state->schema != 1) throw failure("未知的 URL 兼容模块状态版本。");
    }

    // Every content below stays in place until the end of the run, as the memo requires.
    moduleBytes::DigestMemo digests;
    const Bytes engine = files::readFile(moduleBytes::engineModulePath(engineRoot, targetName));
    if (digests.of(engine) != constants.wininetSHA256)
        throw failure("URL 兼容模块不支持此 Wine 引擎，请使用已验证的版本。");
    const Bytes marked = moduleBytes::markedCopy(
        engine, moduleBytes::paddedASCII("Qelvan WinInet original v1", moduleBytes::markerLength));
    const std::string markedDigest = digests.of(marked);
    if (state && state->vendorHash != markedDigest)
        throw failure("URL 兼容模块状态与原 Wine 模块不匹配。");

    const std::optional<Bytes> currentTarget = readRegular(target);
    const std::optional<Bytes> currentPreserved = readRegular(preserved);

    bool targetHoldsWrapper = false;
    std::string targetDigest;
    if (currentTarget && *currentTarget != engine) {
        if (state) {
            targetDigest = digests.of(*currentTarget);
            targetHoldsWrapper = std::find(state->wrapperHashes.begin(), state->wrapperHashes.end(),
                                           targetDigest) != state->wrapperHashes.end();
        }
        if (!targetHoldsWrapper) throw failure(customModuleMessage);
    }
    if (currentPreserved && (!state || *currentPreserved != marked))
        throw failure(customModuleMessage);
    const Bytes* restore = state && state->originalExisted ? &engine : nullptr;

    Bytes wrapper;
    Bytes shippedMarked;
    std::optional<Bytes> newState;
    const Bytes* wantedTarget = restore;
    const Bytes* wantedPreserved = nullptr;
    if (enabled) {
        const Manifest manifest = decodeManifest(files::readFile(resources / manifestName));
        const bool filesMatch = manifest.files.size() == 2 && manifest.files.count(targetName) &&
                                manifest.files.count(preservedName);
        if (manifest.schema != 1 || manifest.originalSHA256 != constants.wininetSHA256 ||
            !filesMatch)
            throw failure("URL 兼容模块清单不匹配。");
        wrapper = files::readFile(resources / targetName);
        shippedMarked = files::readFile(resources / preservedName);
        const std::string wrapperDigest = digests.of(wrapper);
        if (wrapperDigest != manifest.files.at(targetName) || shippedMarked != marked ||
            digests.of(shippedMarked) != manifest.files.at(preservedName))
            throw failure("URL 兼容模块完整性校验失败，请重新打包。");

        State next;
        next.schema = 1;
        next.originalExisted = state ? state->originalExisted : currentTarget.has_value();
        next.wrapperHashes = {wrapperDigest};
        if (targetHoldsWrapper && targetDigest != wrapperDigest)
            next.wrapperHashes.push_back(targetDigest);
        next.vendorHash = markedDigest;
        newState = encodeState(next);
        wantedTarget = &wrapper;
        wantedPreserved = &shippedMarked;
    }

    if (holds(currentTarget, wantedTarget) && holds(currentPreserved, wantedPreserved) &&
        stateBytes && newState && *stateBytes == *newState) {
        note("Chinese URL compatibility module reused");
        return enabled;
    }

    prepare();
    if (readRegular(target) != currentTarget || readRegular(preserved) != currentPreserved ||
        readRegular(statePath) != stateBytes)
        throw failure("准备期间 URL 兼容模块发生变化，已停止覆盖。");

    if (enabled) {
        files::createDirectories(system32);
        // The state goes first and names both the old and the new wrapper, so a run stopped
        // part-way is recognised and completed by the next one.
        files::writePrivateAtomically(*newState, statePath);
        if (!holds(currentPreserved, &shippedMarked))
            files::writePrivateAtomically(shippedMarked, preserved);
        if (!holds(currentTarget, &wrapper)) files::writePrivateAtomically(wrapper, target);
        note("Chinese URL compatibility enabled; WinInet forwarding verified");
    } else {
        if (restore)
            files::writePrivateAtomically(*restore, target);
        else if (currentTarget)
            moduleBytes::removeFile(target);
        if (currentPreserved) moduleBytes::removeFile(preserved);
        moduleBytes::removeFile(statePath);
        note("Chinese URL compatibility disabled; original Wine module restored");
    }
    return enabled;
}

}  // namespace qelvan::URLCompatibility
