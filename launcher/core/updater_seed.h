#pragma once

#include <filesystem>

#include "platform/file_system.h"

namespace qelvan::UpdaterSeed {

// Copies seed/"autoupdate.exe" to `target` (creating its parent directories) unless
// something already exists there. Returns whether it copied.
bool installIfMissing(FileSystem& files, const std::filesystem::path& seed, const std::filesystem::path& target);

}  // namespace qelvan::UpdaterSeed
