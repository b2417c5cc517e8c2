#include "compat/file_dialog_compatibility.h"

#include "compat/module_bytes.h"
#include "compat/module_replacement.h"
#include "base/record_fields.h"
#include "base/records.h"

namespace qelvan::FileDialogCompatibility {

namespace {

namespace fs = std::filesystem;
using files::Bytes;
using ModuleReplacement::State;

constexpr const char* stateName = ".qelvanstudio-file-dialogs.json";
constexpr const char* preservedPrefix = "qelvan_fd_";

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

// For every module base name in ascending order: the adapter's place, then Wine's module kept
// under its qelvan_fd_ name.
std::vector<ModuleReplacement::ManagedFile> managedFiles(const std::map<std::string, std::string>& originals) {
    std::vector<ModuleReplacement::ManagedFile> managed;
    for (const auto& entry : originals) {  // std::map iterates in ascending key order
        const std::string engineName = entry.first + ".dll";
        managed.push_back({engineName, engineName, {}});
        managed.push_back({preservedPrefix + engineName, engineName, marker(entry.first)});
    }
    return managed;
}

ModuleReplacement::Description description(const EngineModuleConstants& constants) {
    ModuleReplacement::Description set;
    set.errorDomain = domains::fileDialogCompatibility;
    set.stateName = stateName;
    for (const auto& [key, digest] : constants.fileDialogOriginals) set.engineModules.push_back({key + ".dll", digest});
    set.files = managedFiles(constants.fileDialogOriginals);
    set.decodeState = decodeState;
    set.encodeState = encodeState;
    set.manifestNamesEngine = [originals = constants.fileDialogOriginals](const recordFields::Json& manifest,
                                                                          const std::string& what) {
        using namespace recordFields;
        return textMap(member(manifest, "originals", what), what) == originals;
    };
    set.texts = {
        .notRegular = "文件窗口桥接路径不是普通文件，已保留：",
        .unknownState = "文件窗口桥接状态版本或内容不匹配。",
        .unsupportedEngine = "文件窗口桥接不支持此 Wine 引擎。",
        .stateOfAnotherEngine = {},
        .system32OutsidePrefix = "文件窗口桥接的 system32 路径超出当前客户端目录，未修改。",
        .customFile =
            [](const std::string& name) { return "检测到自定义 " + name + "，已保留原文件，未启用原生文件窗口。"; },
        .manifestMismatch = "文件窗口桥接清单不匹配。",
        .integrity = [](const std::string& name) { return "文件窗口桥接完整性校验失败：" + name; },
        .stateChangedDuringPrepare = "文件窗口桥接状态在准备期间发生变化。",
        .modulesChangedDuringPrepare = "文件窗口桥接模块在准备期间发生变化。",
        .reused = "Native file-dialog adapters reused",
        .installed = "Native file-dialog adapters installed; unsupported dialogs keep Wine behavior",
        .removed = "Native file-dialog adapters removed; original Wine dialogs restored",
    };
    set.createsSystem32 = false;
    set.rechecksStateFirst = true;
    set.rewritesRestoredModules = false;
    return set;
}

}  // namespace

Error failure(const std::string& message) {
    return Error(domains::fileDialogCompatibility, 1, message);
}

std::vector<std::string> managedFileNames(const std::map<std::string, std::string>& originals) {
    std::vector<std::string> names;
    for (const ModuleReplacement::ManagedFile& file : managedFiles(originals)) names.push_back(file.name);
    return names;
}

std::string marker(const std::string& moduleName) {
    return moduleBytes::paddedASCII("Qelvan file dialogs " + moduleName + " v1",
                                    moduleBytes::markerLength);
}

bool apply(FileSystem& files, const fs::path& resources, const fs::path& engineRoot, const fs::path& prefix,
           bool enabled, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants, ModuleDigestCache* digestCache) {
    return ModuleReplacement::apply(files, description(constants), resources, engineRoot, prefix, enabled,
                                    prepare, note, digestCache);
}

}  // namespace qelvan::FileDialogCompatibility
