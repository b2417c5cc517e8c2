/*
 * Copies "autoupdate.exe" from a seed directory unless the target already exists, and returns
 * whether it copied.
 */
#include "core/updater_seed.h"



namespace qelvan::UpdaterSeed {

bool installIfMissing(FileSystem& files, const std::filesystem::path& seed, const std::filesystem::path& target) {
    if (files.kindOf(target)) return false;
    files.createDirectories(target.parent_path());
    files.copyFile(seed / "autoupdate.exe", target);
    return true;
}

}  // namespace qelvan::UpdaterSeed
