/*
 * Lists the processes whose WINEPREFIX resolves to a given directory, and ends a list of processes
 * in two rounds, with stillRunning narrowing the list after each signal. The pids should come
 * fresh from find: end signals what it is given without checking again whose they are.
 */
#include "host/prefix_processes.h"

#include <algorithm>

#include "host/wine_idle_guard.h"

namespace qelvan::PrefixProcesses {

namespace fs = std::filesystem;

namespace {

std::vector<std::int32_t> stillRunning(const ProcessTable& table, std::vector<std::int32_t> pids, double grace) {
    const double deadline = table.steadyNow() + grace;
    for (;;) {
        std::erase_if(pids, [&](std::int32_t pid) { return !isRunning(table, pid); });
        // The deadline is tested after the processes are, so even a grace of 0 looks once, and the
        // wait can overrun by about one pause.
        if (pids.empty() || table.steadyNow() >= deadline) return pids;
        table.pause(0.05);
    }
}

}  // namespace

std::vector<std::int32_t> find(FileSystem& files, const ProcessTable& table, const fs::path& prefix) {
    // Resolved the same way as the values below, so a link in either path does not hide a match.
    const fs::path wanted = files.resolvedAsFarAsItExists(prefix);
    const std::int32_t self = table.ownPID();
    const uid_t user = table.realUserID();
    std::vector<std::int32_t> found;
    for (std::int32_t pid : table.processIdentifiers()) {
        if (pid < 2 || pid == self) continue;
        auto record = table.record(pid);
        if (!record || record->realUserID != user) continue;
        const ProcessTable::ArgumentArea area = table.argumentArea(pid);
        if (area.sizeError != 0 || area.readError != 0) continue;
        auto value = WineIdleGuard::winePrefixOf(area.environment);
        if (value && files.resolvedAsFarAsItExists(fs::path(*value)) == wanted) found.push_back(pid);
    }
    return found;
}

std::vector<std::int32_t> end(const ProcessTable& table, const ProcessControl& control,
                              std::vector<std::int32_t> pids, double grace) {
    if (pids.empty()) return pids;
    for (std::int32_t pid : pids) control.terminate(pid);
    // Narrowed before the kill, so pids seen to have ended in the first round get no second
    // signal.
    pids = stillRunning(table, std::move(pids), grace);
    for (std::int32_t pid : pids) control.kill(pid);
    return stillRunning(table, std::move(pids), grace);
}

}  // namespace qelvan::PrefixProcesses
