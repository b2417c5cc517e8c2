#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_start_time.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"

namespace qelvan {

// The processes a client runs in a prefix, found from the process table and the desktop rather
// than from dock bridges: every Wine process of this user that belongs to the prefix and is
// neither one of Wine's idle helpers nor a stale network probe, as the idle guard tells them
// apart. Used for a client whose launcher is gone, whose bridges no longer report.
namespace PrefixClients {

struct Process {
    std::int32_t pid = 0;
    ProcessStartTime start;
    // The desktop knows it as an application: it has a managed window, shown or iconified.
    bool window = false;
    // An argument names the client's main program, "qelvanstudio.exe" (backslashes and case
    // do not matter, as for the dock bridge).
    bool mainClient = false;
    // An argument names the main program or its updater, "autoupdate.exe".
    bool clientRole = false;
    // The dock session it was started in: its QELVANSTUDIO_DOCK_SESSION and
    // QELVANSTUDIO_DOCK_PARENT, when it carries them.
    std::optional<std::string> dockSession;
    std::optional<std::int32_t> dockParent;
};

// The client's processes of `prefix` now, in the table's order. A Wine process whose arguments
// or environment cannot be read, or that carries no WINEPREFIX, cannot be told to belong to the
// prefix and is left out (the idle guard refuses on it instead). The desktop is asked once, and
// only when some process belongs to the prefix. Processes that vanish meanwhile are skipped.
std::vector<Process> find(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                          const std::filesystem::path& prefix);

// Whether one argument names `program` (lower case): its last component, after backslashes
// became slashes, lower-cased.
bool argumentNames(const std::string& argument, std::string_view program);

}  // namespace PrefixClients

}  // namespace qelvan
