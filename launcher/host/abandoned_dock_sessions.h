#pragma once

#include <filesystem>

#include "base/module_hooks.h"
#include "platform/file_system.h"
#include "platform/process_table.h"

namespace qelvan {

// The dock session directories that launchers which are gone left in the user's temporary
// directory: a launcher that is killed, or loses its display, never runs its clean-up, and its
// directory would stay for ever.
namespace AbandonedDockSessions {

// Removes, with everything in them, the session directories in `temporaryDirectory` (and those
// still under their staging name) whose owner is gone, and notes each one removed or left for a
// failure. Only a directory itself (never a link to one) that belongs to this user and names its
// owner is touched: a live launcher's directory, another user's, and one without an owner record
// (made by a launcher that did not write one) are left as they are. Never fails.
void remove(FileSystem& files, const ProcessTable& table, const std::filesystem::path& temporaryDirectory,
            const Note& note);

}  // namespace AbandonedDockSessions

}  // namespace qelvan
