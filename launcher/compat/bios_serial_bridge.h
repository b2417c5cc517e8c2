#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "compat/engine_module_constants.h"
#include "base/error.h"
#include "base/module_hooks.h"
#include "platform/file_system.h"
#include "platform/platform_serial.h"

// Makes Wine's WMI module report the machine's own serial as the BIOS serial: a copy of the
// engine's wbemprox.dll with its serial placeholder replaced goes to the prefix, marked so a
// later run knows it as its own. Only the one supported build of the module is patched.
namespace qelvan {
class ModuleDigestCache;
}  // namespace qelvan

namespace qelvan::BIOSSerialBridge {

// The module's errors; the code of each case is its declaration index.
namespace BridgeError {
enum class Case : int { unsupportedModule = 0, invalidSerial = 1 };
Error unsupportedModule();
Error invalidSerial();
bool is(const Error& error, Case which);
}  // namespace BridgeError

// "Wine builtin DLL" and "Qelvan BIOS map v1", each padded with zero bytes to 32 bytes.
std::string builtinMarker();
std::string managedMarker();
// "Serial number" in UTF-16 little-endian followed by one UTF-16 zero unit (28 bytes).
std::string placeholder();

// The machine's serial from `source`; absent when it cannot be read or is not validSerial.
std::optional<std::string> nativeSerial(
    const std::filesystem::path& source = platformSerial::defaultSource());

// 10 to 13 bytes, each a digit or an upper-case ASCII letter.
bool validSerial(std::string_view serial);

// Fails with unsupportedModule unless `source` is the supported engine WMI module: long
// enough, the expected digest, Wine's builtin marker and the serial placeholder in place.
void validateSource(std::string_view source,
                    const EngineModuleConstants& constants = EngineModuleConstants::compiled());

// True when `candidate` differs from `source` only in the marker region, which holds the
// managed marker, and in the serial field.
bool isManaged(std::string_view candidate, std::string_view source,
               const EngineModuleConstants& constants = EngineModuleConstants::compiled());

// `source` with `serial` in its serial field and the managed marker. Fails with
// unsupportedModule or invalidSerial.
std::string mappedModule(std::string_view source, std::string_view serial,
                         const EngineModuleConstants& constants = EngineModuleConstants::compiled());

// Maps `serial` into the prefix's WMI module, or restores Wine's own module when `serial` is
// absent and the prefix holds a managed one. True exactly when, on return, the prefix holds
// the module mapped for this serial and the caller must add the "wbemprox=n" override.
// Leaving the prefix alone (customised or non-regular module, a change during `prepare`) is not
// an error: it is noted and the result is false. With `digestCache`, the engine module's digest
// is looked up by its file identity before it is hashed.
bool apply(FileSystem& files, const std::filesystem::path& engineRoot, const std::filesystem::path& prefix,
           const std::optional<std::string>& serial, const Prepare& prepare, const Note& note,
           const EngineModuleConstants& constants = EngineModuleConstants::compiled(),
           ModuleDigestCache* digestCache = nullptr);

}  // namespace qelvan::BIOSSerialBridge
