#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "compat/engine_module_constants.h"
#include "base/error.h"
#include "base/module_hooks.h"
#include "compat/module_digest_cache.h"
#include "platform/file_system.h"

// Installs, checks and removes the shipped file-dialog adapters in the prefix's system32. The
// adapters take the places of comdlg32.dll and shell32.dll; Wine's own modules stay beside
// them as qelvan_fd_comdlg32.dll and qelvan_fd_shell32.dll, with their builtin markers
// replaced. Only files proven to be Wine's own (byte for byte) or the launcher's own (by a
// recorded digest) are ever touched.
namespace qelvan::FileDialogCompatibility {

// The module's failure: the message is the complete sentence the user sees.
Error failure(const std::string& message);

// For every module base name in ascending order: "<name>.dll", then "qelvan_fd_<name>.dll".
std::vector<std::string> managedFileNames(const std::map<std::string, std::string>& originals);

// The 32 bytes placed at offset 64 of Wine's module `moduleName` ("comdlg32") when it is kept
// as qelvan_fd_<moduleName>.dll.
std::string marker(const std::string& moduleName);

// Prepares (enabled) or undoes (disabled) the adapters. `resources` is the bundle's
// FileDialogBridge directory. Returns `enabled`; true means the caller adds the
// "comdlg32,qelvan_fd_comdlg32,shell32,qelvan_fd_shell32=n" DLL override. Calls `prepare` at
// most once, only when something must change. Fails with a failure() value or a platform
// error, passed on as is.
bool apply(FileSystem& files, const std::filesystem::path& resources, const std::filesystem::path& engineRoot,
           const std::filesystem::path& prefix, bool enabled, const Prepare& prepare,
           const Note& note,
           const EngineModuleConstants& constants = EngineModuleConstants::compiled(),
           ModuleDigestCache* digestCache = nullptr);

}  // namespace qelvan::FileDialogCompatibility
