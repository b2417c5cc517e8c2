#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/file_system.h"
#include "platform/process_control.h"
#include "platform/process_table.h"

namespace qelvan {

// The processes that work in one exact prefix directory, found by their WINEPREFIX, whatever
// program they run. Used only for temporary prefixes, whose names carry a launcher's pid and a
// fresh UUID: no client ever runs there, so whatever is found is a leftover of initialisation.
namespace PrefixProcesses {

// The processes of this user (the launcher itself excepted) whose WINEPREFIX names `prefix`
// (both resolved as far as they exist). Processes that vanish while they are read are skipped.
std::vector<std::int32_t> find(FileSystem& files, const ProcessTable& table, const std::filesystem::path& prefix);

// Ends the processes `find` listed: SIGTERM to each, up to `grace` seconds for them to go, then
// SIGKILL to those left and up to `grace` seconds again. Returns the processes still there
// (none, unless one cannot be signalled). A process that is a zombie counts as gone: it holds
// nothing and its parent will reap it.
std::vector<std::int32_t> end(const ProcessTable& table, const ProcessControl& control,
                              std::vector<std::int32_t> pids, double grace = 1.0);

}  // namespace PrefixProcesses

}  // namespace qelvan
