/*
 * Sweeps a temporary directory for session directories whose launcher is gone. Each entry must
 * pass the name, status and owner checks before it is removed, and an error in one entry does not
 * stop the loop.
 */
#include "host/abandoned_dock_sessions.h"

#include "base/error.h"
#include "host/dock_session_owner.h"

namespace qelvan::AbandonedDockSessions {

namespace fs = std::filesystem;

void remove(FileSystem& files, const ProcessTable& table, const fs::path& temporaryDirectory, const Note& note) {
    std::vector<std::string> names;
    try {
        names = files.directoryNames(temporaryDirectory);
    } catch (const Error&) {
        return;  // nothing of ours can be there
    }
    for (const std::string& name : names) {
        const bool staging = name.starts_with(DockSessionOwner::stagingPrefix);
        if (!staging && !name.starts_with(DockSessionOwner::directoryPrefix)) continue;
        const fs::path path = temporaryDirectory / name;
        try {
            // Checked before the owner record is read, so nothing inside another user's directory
            // is opened.
            auto status = files.statusOf(path);
            if (!status || status->kind != files::FileKind::directory || status->owner != table.realUserID()) continue;
            // A staging name carries the owner itself, so such a directory can be judged without
            // its record file.
            auto owner = staging ? DockSessionOwner::ofStagingName(name) : DockSessionOwner::readRecord(files, path);
            if (!owner || DockSessionOwner::isRunning(table, *owner)) continue;
            const std::string whose = " of launcher pid=" + std::to_string(owner->pid) + " that is gone";
            // A separate try, because here the owner is known and the failure deserves a note; the
            // outer catch stays silent.
            try {
                DockSessionOwner::removeDirectory(files, path, *owner);
                if (note) note("removed dock session directory " + name + whose);
            } catch (const Error& error) {
                if (note) note("dock session directory " + name + whose + " left in place: " + error.debugDescription());
            }
        } catch (const Error&) {
            // Gone meanwhile, or unreadable: not ours to judge now; the next start looks again.
        }
    }
}

}  // namespace qelvan::AbandonedDockSessions
