#include "compat/bios_serial_bridge.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "compat/module_bytes.h"
#include "base/records.h"
#include "platform/sha256.h"
#include "platform/file_system.h"
#include "platform/mapped_file.h"

namespace qelvan::BIOSSerialBridge {

namespace {

namespace fs = std::filesystem;
using files::Bytes;

constexpr std::size_t serialFieldLength = 28;

// A module shorter than this cannot hold both the marker region and the serial field, whatever
// the configured minimum says.
std::size_t minimumSize(const EngineModuleConstants& constants) {
    return std::max({constants.biosMinimumSize, constants.biosSerialOffset + serialFieldLength,
                     moduleBytes::markerOffset + moduleBytes::markerLength});
}

// Whether `a` and `b` (of equal length) agree everywhere outside the given [start, end) ranges.
bool equalOutside(std::string_view a, std::string_view b,
                  std::vector<std::pair<std::size_t, std::size_t>> ranges) {
    if (a.size() != b.size()) return false;
    std::sort(ranges.begin(), ranges.end());
    std::size_t position = 0;
    for (auto [start, end] : ranges) {
        start = std::min(start, a.size());
        end = std::min(end, a.size());
        if (start > position && a.substr(position, start - position) != b.substr(position, start - position))
            return false;
        position = std::max(position, end);
    }
    return a.substr(position) == b.substr(position);
}

bool holdsAt(std::string_view bytes, std::size_t offset, std::string_view expected) {
    return bytes.size() >= offset + expected.size() &&
           bytes.substr(offset, expected.size()) == expected;
}

Bytes serialField(std::string_view serial) {
    Bytes field;
    for (char c : serial) {
        field.push_back(c);
        field.push_back('\0');
    }
    field.resize(serialFieldLength, '\0');
    return field;
}

// validateSource with the digest from `digestOf`, asked only once the cheap tests pass.
void validateSourceWith(std::string_view source, const EngineModuleConstants& constants,
                        const std::function<std::string()>& digestOf) {
    // The cheap tests come first: the outcome is the same error, and a module without the
    // placeholder (every stock engine build) is refused without hashing it.
    if (source.size() < minimumSize(constants) ||
        !holdsAt(source, moduleBytes::markerOffset, builtinMarker()) ||
        !holdsAt(source, constants.biosSerialOffset, placeholder()) || digestOf() != constants.wbemproxSHA256)
        throw BridgeError::unsupportedModule();
}

// The mapped module of a source already validated and a serial already checked.
Bytes patched(std::string_view source, const Bytes& field, const EngineModuleConstants& constants) {
    Bytes mapped(source);
    mapped.replace(constants.biosSerialOffset, serialFieldLength, field);
    mapped.replace(moduleBytes::markerOffset, moduleBytes::markerLength, managedMarker());
    return mapped;
}

}  // namespace

namespace BridgeError {
Error unsupportedModule() {
    return Error(domains::biosSerial, static_cast<int>(Case::unsupportedModule),
                 "BIOS 序列号适配不支持此 Wine WMI 模块，请使用已验证的引擎。");
}
Error invalidSerial() {
    return Error(domains::biosSerial, static_cast<int>(Case::invalidSerial),
                 "macOS 整机序列号格式不适合当前 BIOS 查询接口。");
}
bool is(const Error& error, Case which) {
    return error.is(domains::biosSerial, static_cast<int>(which));
}
}  // namespace BridgeError

std::string builtinMarker() { return moduleBytes::paddedASCII("Wine builtin DLL", moduleBytes::markerLength); }

std::string managedMarker() { return moduleBytes::paddedASCII("Qelvan BIOS map v1", moduleBytes::markerLength); }

std::string placeholder() { return serialField("Serial number"); }

std::optional<std::string> nativeSerial(const fs::path& source) {
    std::optional<std::string> serial = platformSerial::read(source);
    if (!serial || !validSerial(*serial)) return std::nullopt;
    return serial;
}

bool validSerial(std::string_view serial) {
    if (serial.size() < 10 || serial.size() > 13) return false;
    return std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    });
}

void validateSource(std::string_view source, const EngineModuleConstants& constants) {
    validateSourceWith(source, constants, [source] { return sha256Text(source); });
}

bool isManaged(std::string_view candidate, std::string_view source,
               const EngineModuleConstants& constants) {
    const std::size_t markerEnd = moduleBytes::markerOffset + moduleBytes::markerLength;
    if (candidate.size() != source.size() || candidate.size() < markerEnd) return false;
    if (!holdsAt(candidate, moduleBytes::markerOffset, managedMarker())) return false;
    return equalOutside(candidate, source,
                        {{moduleBytes::markerOffset, markerEnd},
                         {constants.biosSerialOffset, constants.biosSerialOffset + serialFieldLength}});
}

std::string mappedModule(std::string_view source, std::string_view serial,
                         const EngineModuleConstants& constants) {
    validateSource(source, constants);
    if (!validSerial(serial)) throw BridgeError::invalidSerial();
    return patched(source, serialField(serial), constants);
}

bool apply(FileSystem& files, const fs::path& engineRoot, const fs::path& prefix,
           const std::optional<std::string>& serial, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants, ModuleDigestCache* digestCache) {
    const fs::path target = prefix / "drive_c/windows/system32/wbem/wbemprox.dll";
    constexpr const char* inactive =
        "BIOS mapping inactive: disabled or native platform serial unavailable";
    constexpr const char* notRegular =
        "BIOS mapping skipped: prefix WMI module is not a regular file";

    std::optional<files::FileKind> kind;
    try {
        kind = files.kindOf(target);
    } catch (const Error&) {
        // Attributes that cannot be read count as a missing module.
    }
    if (kind && *kind != files::FileKind::regular) {
        note(notRegular);
        return false;
    }
    // The engine's module is what a prefix nearly always holds: mapped first (when it is there),
    // the prefix's module is compared with it while it is read instead of being copied, and one
    // whose identity an earlier start saw holding it is not read at all. A missing engine module
    // is reported below, where it matters.
    const fs::path sourcePath = moduleBytes::engineModulePath(engineRoot, "wbemprox.dll");
    std::optional<MappedFile> sourceFile;
    try {
        sourceFile.emplace(MappedFile::open(sourcePath));
    } catch (const Error&) {
    }
    moduleBytes::DigestMemo digests(digestCache);
    std::vector<std::string_view> known;
    if (sourceFile) known.push_back(sourceFile->bytes());
    ScannedFile installedFile;
    std::optional<std::string_view> installed;
    if (kind) {
        // Known by its file identity first, the engine's module is not hashed as a candidate.
        if (sourceFile && digestCache) digests.of(*sourceFile);
        // Opened without following a link: an item swapped in since the check is refused.
        ScanResult read = digests.scan(files, target, known);
        if (read.notRegular) {
            note(notRegular);
            return false;
        }
        if (read.file.present()) {
            installedFile = read.file;
            installed = installedFile.bytes();
        }
    }

    const bool map = serial.has_value();
    if (!map && !(installed && holdsAt(*installed, moduleBytes::markerOffset, managedMarker()))) {
        note(inactive);
        return false;
    }

    // Mapped, not copied: the engine's module is read on every start.
    if (!sourceFile) sourceFile.emplace(MappedFile::open(sourcePath));
    const std::string_view source = sourceFile->bytes();
    validateSourceWith(source, constants, [&] { return digests.of(*sourceFile); });
    if (installed && !moduleBytes::sameBytes(*installed, source) && !isManaged(*installed, source, constants)) {
        note("BIOS mapping skipped: preserving a customized prefix WMI module");
        return false;
    }
    // The source was validated just above; hashing it again for mappedModule would double the
    // run's largest cost.
    if (map && !validSerial(*serial)) throw BridgeError::invalidSerial();
    const Bytes desired = map ? patched(source, serialField(*serial), constants) : Bytes(source);
    if (installed && moduleBytes::sameBytes(*installed, desired)) {
        note("BIOS mapping reused for this Mac; CPU query unchanged");
        return true;
    }

    prepare();
    bool changed;
    try {
        files::RegularRead again = files.readRegularFile(target);
        changed = again.notRegular || again.bytes != installed;
    } catch (const Error&) {
        changed = installed.has_value();  // an unreadable module counts as a missing one
    }
    if (changed) {
        note("BIOS mapping skipped: prefix WMI module changed during preparation");
        return false;
    }

    files.createDirectories(target.parent_path());
    files.writePrivateAtomically(desired, target);
    if (map) {
        note("BIOS mapping prepared from macOS platform serial; CPU query unchanged");
        return true;
    }
    note("BIOS mapping disabled; original Wine WMI module restored");
    return false;
}

}  // namespace qelvan::BIOSSerialBridge
