/*
 * Supplies what is particular to the WinInet wrapper and leaves the file work to
 * ModuleReplacement. Each call to apply builds a fresh description from the engine constants and
 * passes it on with the caller's paths and hooks. The description carries the module names, the
 * user's messages, the policy flags and the two functions that translate the state record between
 * JSON and the State maps. Those maps are keyed by the two module names, and no result is kept
 * here between calls.
 */
#include "compat/url_compatibility.h"

#include "compat/module_bytes.h"
#include "compat/module_replacement.h"
#include "base/record_fields.h"
#include "base/records.h"

namespace qelvan::URLCompatibility {

namespace {

namespace fs = std::filesystem;
using files::Bytes;
using ModuleReplacement::State;

constexpr const char* stateName = ".qelvanstudio-url-compatibility.json";
constexpr const char* targetName = "wininet.dll";
constexpr const char* preservedName = "qelvanstudio_wininet.dll";

constexpr const char* customModuleMessage =
    "检测到自定义 WinInet 模块，已保留原文件，未覆盖 URL 兼容设置。";

// The record names only the wrapper's past (whether Wine's module was there, the wrapper
// contents it owns) and the one content the preserved module may hold; the preserved module was
// never there before the first installation.
State decodeState(const Bytes& bytes) {
    using namespace recordFields;
    const Json record = records::decode(bytes, stateName);
    const std::int64_t schema = integer(member(record, "schema", stateName), stateName);
    const bool originalExisted = boolean(member(record, "originalExisted", stateName), stateName);
    std::vector<std::string> wrapperHashes = textList(member(record, "wrapperHashes", stateName), stateName);
    std::string vendorHash = text(member(record, "vendorHash", stateName), stateName);
    // The preserved module has no existence field in the record, so false is filled in, and its
    // one hash becomes a one-element list like the wrapper's. With originalExisted true, wrapper
    // hashes a and b and vendor hash v, wininet.dll gets true and {a, b}, the preserved module
    // false and {v}.
    return State{schema,
                 {{targetName, originalExisted}, {preservedName, false}},
                 {{targetName, std::move(wrapperHashes)}, {preservedName, {std::move(vendorHash)}}}};
}

Bytes encodeState(const State& state) {
    // Both module names must be present in the maps, and the preserved module's list must not be
    // empty, because front() is taken from it. The preserved module's existence flag is not
    // written, as decodeState sets it to false anyway.
    return records::encodeCompact({{"schema", state.schema},
                                   {"originalExisted", state.existed.at(targetName)},
                                   {"wrapperHashes", state.owned.at(targetName)},
                                   {"vendorHash", state.owned.at(preservedName).front()}});
}

ModuleReplacement::Description description(const EngineModuleConstants& constants) {
    ModuleReplacement::Description set;
    set.errorDomain = domains::urlCompatibility;
    set.stateName = stateName;
    set.engineModules = {{targetName, constants.wininetSHA256}};
    // Only the preserved copy has a marker, padded to the length of the marker it replaces in
    // Wine's module.
    set.files = {
        {targetName, targetName, {}},
        {preservedName, targetName,
         moduleBytes::paddedASCII("Qelvan WinInet original v1", moduleBytes::markerLength)},
    };
    set.decodeState = decodeState;
    set.encodeState = encodeState;
    // The digest is captured by value because the function outlives this call, while `constants`
    // is only a reference.
    set.manifestNamesEngine = [digest = constants.wininetSHA256](const recordFields::Json& manifest,
                                                                  const std::string& what) {
        using namespace recordFields;
        return text(member(manifest, "originalSHA256", what), what) == digest;
    };
    // Designated initializers must follow the order in which the fields are declared. The
    // customFile and integrity functions ignore their argument, so those messages name no file.
    set.texts = {
        .notRegular = "URL 兼容模块路径不是普通文件，已保留原文件：",
        .unknownState = "未知的 URL 兼容模块状态版本。",
        .unsupportedEngine = "URL 兼容模块不支持此 Wine 引擎，请使用已验证的版本。",
        .stateOfAnotherEngine = "URL 兼容模块状态与原 Wine 模块不匹配。",
        .system32OutsidePrefix = {},
        .customFile = [](const std::string&) { return std::string(customModuleMessage); },
        .manifestMismatch = "URL 兼容模块清单不匹配。",
        .integrity =
            [](const std::string&) { return std::string("URL 兼容模块完整性校验失败，请重新打包。"); },
        .stateChangedDuringPrepare = "准备期间 URL 兼容模块发生变化，已停止覆盖。",
        .modulesChangedDuringPrepare = "准备期间 URL 兼容模块发生变化，已停止覆盖。",
        .reused = "Chinese URL compatibility module reused",
        .installed = "Chinese URL compatibility enabled; WinInet forwarding verified",
        .removed = "Chinese URL compatibility disabled; original Wine module restored",
    };
    set.createsSystem32 = true;
    set.rechecksStateFirst = false;
    set.rewritesRestoredModules = true;
    return set;
}

}  // namespace

Error failure(const std::string& message) {
    return Error(domains::urlCompatibility, 1, message);
}

bool apply(FileSystem& files, const fs::path& resources, const fs::path& engineRoot, const fs::path& prefix,
           bool enabled, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants, ModuleDigestCache* digestCache) {
    // The temporary description lives until this call returns.
    return ModuleReplacement::apply(files, description(constants), resources, engineRoot, prefix, enabled,
                                    prepare, note, digestCache);
}

}  // namespace qelvan::URLCompatibility
