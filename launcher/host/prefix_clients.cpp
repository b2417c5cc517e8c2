/*
 * Picks out the Wine processes of one prefix by passing the process table through a row of
 * filters: not this process, a Wine executable, the same user, readable arguments and environment,
 * a matching WINEPREFIX, and neither an idle helper nor a stale probe. What survives is described
 * from its arguments and environment by argumentNames, variable and pidValue. Nothing is kept
 * between calls, so the result is a snapshot that may already be out of date when it is used.
 */
#include "host/prefix_clients.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>
#include <unordered_set>

#include "host/wine_idle_guard.h"

namespace qelvan::PrefixClients {

namespace fs = std::filesystem;

namespace {

// Both names must be lower case: argumentNames lowers the argument and compares it with these as
// they stand.
constexpr std::string_view mainProgram = "qelvanstudio.exe";
constexpr std::string_view updaterProgram = "autoupdate.exe";

// The value of the first zero-terminated string that begins with `name` and "=".
std::optional<std::string> variable(std::string_view environment, std::string_view name) {
    size_t at = 0;
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        // A last entry without its zero is ignored, since its value may be cut short.
        if (end == std::string_view::npos) break;
        std::string_view entry = environment.substr(at, end - at);
        // The equals sign must follow the name directly, so QELVANSTUDIO_DOCK_SESSIONS is not
        // taken for QELVANSTUDIO_DOCK_SESSION. The size test comes first and keeps the index in
        // range.
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        at = end + 1;
    }
    return std::nullopt;
}

std::optional<std::int32_t> pidValue(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    std::int32_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a number: 12x is read as 12 but stops at the x, so it gives nothing,
    // as does a value too large for 32 bits.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

}  // namespace

bool argumentNames(const std::string& argument, std::string_view program) {
    std::string path = argument;
    std::replace(path.begin(), path.end(), '\\', '/');
    // A trailing slash leaves an empty last part, which matches no program name.
    std::string last = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::transform(last.begin(), last.end(), last.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return last == program;
}

std::vector<Process> find(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                          const fs::path& prefix) {
    const std::int32_t self = table.ownPID();
    const uid_t user = table.realUserID();
    // Remembers the answer for each WINEPREFIX text, so processes that share one cost a single
    // call to matches.
    std::unordered_map<std::string, bool> belongs;
    std::optional<std::unordered_set<pid_t>> windows;
    std::vector<Process> found;
    for (std::int32_t pid : table.processIdentifiers()) {
        if (pid < 2 || pid == self) continue;
        auto executable = table.executablePath(pid);
        if (!executable || !WineIdleGuard::isWineExecutable(*executable)) continue;
        auto record = table.record(pid);
        if (!record || record->realUserID != user) continue;
        const ProcessTable::ArgumentArea area = table.argumentArea(pid);
        if (area.sizeError != 0 || area.readError != 0) continue;
        auto arguments = WineIdleGuard::argumentsOf(area.commandLine);
        auto winePrefix = WineIdleGuard::winePrefixOf(area.environment);
        if (!arguments || !winePrefix) continue;
        auto known = belongs.find(*winePrefix);
        if (known == belongs.end())
            known = belongs.emplace(*winePrefix, WineIdleGuard::matches(files, *winePrefix, prefix)).first;
        if (!known->second) continue;

        if (!windows) windows = applications.applicationPIDs();
        WineIdleGuard::Observed observed;
        observed.entry = {pid, *executable, *arguments};
        observed.gui = windows->count(pid) > 0;
        observed.parentPID = record->parentPID;
        const double age = table.now() - record->startTime;
        // A start time later than now counts as age 0, not as a negative age.
        observed.ageSeconds = age >= 0 ? age : 0;
        // What is left once the prefix's server stops is not the client's.
        if (WineIdleGuard::isIdleHelper(observed.entry, observed.gui) || WineIdleGuard::isStaleNetworkProbe(observed, 0))
            continue;

        Process process;
        process.pid = pid;
        process.start = record->start;
        process.window = observed.gui;
        for (const std::string& argument : *arguments) {
            // The main program sets both flags, so mainClient implies clientRole. A later argument
            // does not clear them.
            if (argumentNames(argument, mainProgram)) process.mainClient = process.clientRole = true;
            if (argumentNames(argument, updaterProgram)) process.clientRole = true;
        }
        process.dockSession = variable(area.environment, "QELVANSTUDIO_DOCK_SESSION");
        process.dockParent = pidValue(variable(area.environment, "QELVANSTUDIO_DOCK_PARENT"));
        found.push_back(std::move(process));
    }
    return found;
}

}  // namespace qelvan::PrefixClients
