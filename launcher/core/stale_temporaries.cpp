// Bootstrap::removeStaleTemporaries: what a killed or failed start left behind.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "compat/folder_open_compatibility.h"
#include "compat/ui_profile.h"
#include "core/bootstrap.h"
#include "host/abandoned_dock_sessions.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// The temporary name an atomic write uses beside its target: "<name>.qelvanstudio." and the six
// characters mkstemp fills in.
bool isWriteTemporary(std::string_view name) {
    constexpr std::string_view marker = ".qelvanstudio.";
    constexpr std::size_t filled = 6;
    if (name.size() <= marker.size() + filled) return false;
    const std::size_t at = name.size() - filled - marker.size();
    if (name.substr(at, marker.size()) != marker) return false;
    return std::all_of(name.end() - filled, name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)); });
}

std::vector<std::string> namesIn(FileSystem& files, const fs::path& directory) {
    if (files.kindOf(directory) != files::FileKind::directory) return {};
    return files.directoryNames(directory);
}

}  // namespace

void Bootstrap::removeStaleTemporaries() {
    const fs::path& supportRoot = configuration_.supportRoot;
    const fs::path& prefix = configuration_.prefix;
    // Every run that builds a temporary prefix holds the lock this run holds now, so any one
    // still here belongs to a launcher that is gone.
    for (const std::string& name : namesIn(files(), supportRoot)) {
        const fs::path path = supportRoot / name;
        if (!name.starts_with(".WinePrefix.init.") || files().kindOf(path) != files::FileKind::directory) continue;
        // Clearing up must never be what stops a start: what cannot go now is tried again next time.
        try {
            endTemporaryPrefix(path);
            files().removeItem(path);
            log_.line("removed stale temporary prefix " + name);
        } catch (const Error& error) {
            log_.line("stale temporary prefix " + name + " left in place: " + error.debugDescription());
        }
    }

    // The directories the launcher writes managed files into; the backups' run directories
    // are written once each, so a killed run can leave a temporary in one of them too.
    std::vector<fs::path> directories = {supportRoot, prefix, prefix / "drive_c/windows/system32",
                                         prefix / "drive_c/windows/system32/wbem"};
    for (const char* backups : {UIProfile::backupDirectoryName, FolderOpenCompatibility::backupDirectoryName})
        for (const std::string& run : namesIn(files(), prefix / backups)) directories.push_back(prefix / backups / run);
    for (const fs::path& directory : directories) {
        for (const std::string& name : namesIn(files(), directory)) {
            const fs::path path = directory / name;
            if (!isWriteTemporary(name) || files().kindOf(path) != files::FileKind::regular) continue;
            try {
                files().removeFile(path);
                log_.line("removed interrupted write " + name);
            } catch (const Error& error) {
                log_.line("interrupted write " + name + " left in place: " + error.debugDescription());
            }
        }
    }

    // The dock session directories of launchers that were killed or lost their display; a live
    // launcher's (this one's among them) records an owner that still runs.
    AbandonedDockSessions::remove(files(), *services_.processes, configuration_.temporaryDirectory, note());
}

}  // namespace qelvan
