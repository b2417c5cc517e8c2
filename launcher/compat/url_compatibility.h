#pragma once

#include <filesystem>
#include <string>

#include "compat/engine_module_constants.h"
#include "base/error.h"
#include "base/module_hooks.h"
#include "compat/module_digest_cache.h"
#include "platform/file_system.h"

// Installs, checks and removes the shipped WinInet wrapper in the prefix's system32: the
// wrapper takes the place of wininet.dll and forwards to Wine's own module, which stays beside
// it as qelvanstudio_wininet.dll with its builtin marker replaced. A state file records what
// was there before the first change, so switching the feature off restores exactly that.
namespace qelvan::URLCompatibility {

// The module's failure: the message is the complete sentence the user sees.
Error failure(const std::string& message);

// Prepares (enabled) or undoes (disabled) the wrapper. `resources` is the bundle's
// URLCompatibility directory. Returns `enabled`; true means the caller adds the
// "wininet,qelvanstudio_wininet=n" DLL override. Calls `prepare` at most once, only when
// something must change. Fails with a failure() value or a platform error, passed on as is.
bool apply(FileSystem& files, const std::filesystem::path& resources, const std::filesystem::path& engineRoot,
           const std::filesystem::path& prefix, bool enabled, const Prepare& prepare,
           const Note& note,
           const EngineModuleConstants& constants = EngineModuleConstants::compiled(),
           ModuleDigestCache* digestCache = nullptr);

}  // namespace qelvan::URLCompatibility
