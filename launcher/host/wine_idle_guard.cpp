/*
 * Walks the process table to decide whether a Wine prefix is free for changes. requireIdle narrows
 * the pids to this user's Wine programs, drops those whose WINEPREFIX resolves to another
 * directory and collects the rest as Observed records, which validate then passes or refuses. The
 * cheap questions come first, and a process is classified only once it is known to belong to the
 * prefix. Doubt counts as use: a live Wine process whose arguments or prefix cannot be determined
 * leads to busy(). waitUntilIdle repeats the whole scan, and no state is carried from one scan to
 * the next.
 */
#include "host/wine_idle_guard.h"


#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/file_system.h"
#include "platform/utf8_text.h"

namespace qelvan::WineIdleGuard {

namespace fs = std::filesystem;

namespace {

// Compared exactly and with case against the last path component, so "/usr/bin/wine-preloader"
// does not count.
constexpr std::array<std::string_view, 3> wineExecutables = {"wine", "wine64", "wineserver"};
// Entries must be lower case because they are compared with normalised text. svchost.exe is left
// out on purpose: it is idle only with certain arguments, which isIdleHelper checks separately.
constexpr std::array<std::string_view, 6> idleSystemPrograms = {
    "services.exe", "winedevice.exe", "plugplay.exe", "rpcss.exe", "explorer.exe", "conhost.exe"};
// These are whole first arguments, not last components, so "C:\tools\ipconfig.exe" does not match.
constexpr std::array<std::string_view, 3> networkProbePrograms = {
    "ipconfig", "ipconfig.exe", "c:/windows/system32/ipconfig.exe"};
// The closing slash makes this match only whole directory names, not a longer name that begins
// with "system32".
constexpr std::string_view systemDirectory = "c:/windows/system32/";
constexpr std::string_view serviceHost = "c:/windows/system32/svchost.exe";
// The name under which a new prefix is built before it is moved into place.
constexpr std::string_view initialisingPrefix = ".WinePrefix.init.";
// The equals sign is part of the match, so a bare "WINEPREFIX" string is not taken for a value.
constexpr std::string_view prefixVariable = "WINEPREFIX=";
constexpr int maximumArguments = 9999;

template <size_t N>
bool isOneOf(std::string_view value, const std::array<std::string_view, N>& list) {
    // Exact comparison: a caller that wants case or slash direction ignored has to normalise the
    // value first.
    return std::find(list.begin(), list.end(), value) != list.end();
}

void say(const Note& note, const std::string& line) {
    // Callers may pass an empty note, as the quiet attempts of waitUntilIdle do, so it is tested
    // before the call.
    if (note) note(line);
}

// Folds ASCII letters only and ignores the locale. Bytes of multi-byte UTF-8 characters lie
// outside A to Z and pass through unchanged.
std::string lowerCased(std::string_view text) {
    std::string lower(text);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::string withForwardSlashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

// Backslashes to slashes, then lower-cased: how Windows paths in arguments are compared.
std::string normalised(std::string_view text) { return lowerCased(withForwardSlashes(text)); }

// The last component of a slash-separated path, ignoring trailing slashes.
std::string_view lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The result is a view into the argument, so the caller's string must outlive it.
    // "/opt/bin/wine/" gives "wine", and a lone "/" comes back whole.
    auto slash = path.rfind('/');
    return slash == std::string_view::npos || path.size() == 1 ? path : path.substr(slash + 1);
}

// A process without arguments yields an empty string, which matches none of the helper names.
std::string firstArgument(const Entry& entry) {
    return entry.arguments.empty() ? std::string() : entry.arguments.front();
}

// Wine pads argument vectors with empty strings, so they are dropped before arguments are counted.
std::vector<std::string> nonEmpty(const std::vector<std::string>& values) {
    std::vector<std::string> kept;
    for (const auto& value : values)
        if (!value.empty()) kept.push_back(value);
    return kept;
}

// The program a deferral names: the last piece of the first argument, case kept.
std::string commandName(const Entry& entry) {
    std::string path = withForwardSlashes(firstArgument(entry));
    std::string_view rest = path;
    std::string_view last;
    // Keeps the last piece that is not empty, so doubled and trailing slashes do no harm:
    // "C:/windows//system32/notepad.exe/" gives "notepad.exe" and "C:\" gives "C:".
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) last = piece;
        // Must come before the next line: npos + 1 wraps to 0, nothing would be removed and the
        // loop would not end.
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return last.empty() ? std::string("unknown") : std::string(last);
}

// Expects `resolvedPrefix` to be resolved already and resolves only the candidate, so links, ".."
// and trailing slashes compare equal.
bool matchesResolved(FileSystem& files, const std::string& winePrefix, const fs::path& resolvedPrefix) {
    fs::path candidate = files.resolvedAsFarAsItExists(fs::path(winePrefix));
    if (candidate == resolvedPrefix) return true;
    // A temporary name counts only directly beside the prefix; the same name in another directory
    // is some other prefix's.
    if (candidate.parent_path() != resolvedPrefix.parent_path()) return false;
    // A process started while the prefix was being built carries the temporary name; once that
    // directory has been moved into place, the process works in the prefix.
    if (candidate.filename().string().starts_with(initialisingPrefix)) return !files.kindOf(candidate);
    return false;
}

// Reads up to the next zero byte from `at`; absent when the buffer ends first.
std::optional<std::string> terminatedString(std::string_view buffer, size_t& at) {
    // `at` moves past the zero byte only on success and stays where it was when no terminator is
    // found.
    auto end = buffer.find('\0', at);
    if (end == std::string_view::npos) return std::nullopt;
    std::string text = utf8::repaired(buffer.substr(at, end - at));
    at = end + 1;
    return text;
}

}  // namespace

std::optional<std::vector<std::string>> argumentsOf(std::string_view commandLine) {
    // Each argument ends in one zero byte, so the number of zero bytes is the number of arguments,
    // empty ones included.
    auto count = std::count(commandLine.begin(), commandLine.end(), '\0');
    // The count is tested first so that back() is not called on an empty view. "a\0b" has one zero
    // byte but an unfinished last string, and is rejected.
    if (count < 1 || count > maximumArguments || commandLine.back() != '\0') return std::nullopt;
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(count));
    // The last byte is known to be zero here, so every call finds a terminator and the optional
    // can be dereferenced unchecked.
    size_t at = 0;
    while (at < commandLine.size()) arguments.push_back(*terminatedString(commandLine, at));
    return arguments;
}

bool isWineExecutable(std::string_view executable) { return isOneOf(lastComponent(executable), wineExecutables); }

std::optional<std::string> winePrefixOf(std::string_view environment) {
    size_t at = 0;
    while (at < environment.size()) {
        size_t end = environment.find('\0', at);
        // A last string without its zero byte is not part of the environment.
        if (end == std::string_view::npos) break;
        // The match is anchored at the start of the string, so "XWINEPREFIX=" is passed over.
        // "WINEPREFIX=" with nothing after it returns an empty string, which is different from
        // absent.
        if (environment.substr(at, end - at).starts_with(prefixVariable))
            return utf8::repaired(environment.substr(at + prefixVariable.size(), end - at - prefixVariable.size()));
        at = end + 1;
    }
    return std::nullopt;
}

namespace {

// Processes of one prefix all carry the same WINEPREFIX: each distinct value is resolved
// once per scan.
class PrefixMatcher {
public:
    // The guarded prefix is resolved once, here. `files` is kept by reference and must outlive the
    // matcher.
    PrefixMatcher(FileSystem& files, const fs::path& prefix)
        : files_(files), prefix_(files.resolvedAsFarAsItExists(prefix)) {}
    // An answer is kept for the matcher's lifetime, so a matcher must not be reused across scans:
    // a temporary directory moved into place in between would still get its old answer.
    bool matches(const std::string& winePrefix) {
        auto known = answers_.find(winePrefix);
        if (known != answers_.end()) return known->second;
        bool answer = matchesResolved(files_, winePrefix, prefix_);
        answers_.emplace(winePrefix, answer);
        return answer;
    }

private:
    FileSystem& files_;
    fs::path prefix_;
    std::unordered_map<std::string, bool> answers_;
};

std::string deferral(std::int32_t pid, const std::string& reason) {
    return "UI migration deferred: pid=" + std::to_string(pid) + " " + reason;
}

}  // namespace

// The text tells the user that display and font settings need the client fully closed, that a Wine
// client is running or a process's ownership is unclear, and that nothing was changed or killed. A
// test compares it word for word.
Error busy() {
    return Error(domains::ui, 2,
                 "显示/字体设置需要在客户端完全退出后应用。检测到正在运行的 Wine "
                 "客户端，或无法安全确认进程归属；未修改配置、未终止业务进程。请退出旧客户端后重试。");
}

bool isIdleHelper(const Entry& entry, bool gui) {
    // A window rules out every kind of helper, wineserver included, so this comes before the name
    // checks.
    if (gui) return false;
    // The server is known by its executable. The other helpers run inside the Wine loader and can
    // be told apart only by their first argument.
    if (lastComponent(entry.executable) == "wineserver") return true;
    std::string first = normalised(firstArgument(entry));
    if (first == serviceHost) {
        std::vector<std::string> rest;
        // Blank padding is skipped and case is ignored, but the remainder must then be exactly the
        // two expected words: "-k netsvcs" or an extra "-p" is no match.
        for (size_t i = 1; i < entry.arguments.size(); ++i)
            if (!entry.arguments[i].empty()) rest.push_back(lowerCased(entry.arguments[i]));
        if (rest == std::vector<std::string>{"-k", "localservicenetworkrestricted"}) return true;
    }
    // The directory counts as well as the name: "C:\windows\explorer.exe" is not a helper. A
    // service host that failed the check above ends here too, and its name is not in the list.
    if (first.starts_with(systemDirectory)) return isOneOf(lastComponent(first), idleSystemPrograms);
    return false;
}

bool isStaleNetworkProbe(const Observed& observed, double minimumAgeSeconds) {
    if (observed.gui || observed.parentPID != 1) return false;
    // An age equal to the minimum is enough: 60 passes for 60, 59 does not.
    if (minimumAgeSeconds > observed.ageSeconds) return false;
    std::vector<std::string> arguments = nonEmpty(observed.entry.arguments);
    // The size is tested first, which also keeps the two element accesses in range.
    return arguments.size() == 2 && isOneOf(normalised(arguments[0]), networkProbePrograms) &&
           lowerCased(arguments[1]) == "/all";
}

// For a single question. It resolves `prefix` on each call, where a scan uses PrefixMatcher to do
// so once.
bool matches(FileSystem& files, const std::string& winePrefix, const fs::path& prefix) {
    return matchesResolved(files, winePrefix, files.resolvedAsFarAsItExists(prefix));
}

void validate(const std::vector<Observed>& observed, double orphanedNetworkProbeMinimumAge,
              const Note& note) {
    // With no process to report, the summary line below would speak of "all 0" processes, so this
    // passes silently.
    if (observed.empty()) return;
    // Stops at the first blocker in table order. Notes about stale probes met before it have
    // already gone out by then.
    for (const Observed& process : observed) {
        if (isIdleHelper(process.entry, process.gui)) continue;
        if (isStaleNetworkProbe(process, orphanedNetworkProbeMinimumAge)) {
            say(note, "UI migration preflight: stale orphan pid=" + std::to_string(process.entry.pid) +
                          " command=ipconfig /all age=" +
                          std::to_string(static_cast<long long>(process.ageSeconds)) +
                          "s will be stopped with this prefix's Wine server");
            continue;
        }
        say(note, deferral(process.entry.pid, "command=" + commandName(process.entry) +
                                                  " GUI=" + (process.gui ? "true" : "false")));
        throw busy();
    }
    // The total includes tolerated probes: one stale probe and one helper are reported as "all 2".
    say(note, "UI migration preflight: all " + std::to_string(observed.size()) +
                  " target-prefix processes are windowless Wine helpers; no client process found");
}

void requireIdle(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                 const fs::path& prefix, double orphanedNetworkProbeMinimumAge, const Note& note) {
    std::vector<std::int32_t> pids = table.processIdentifiers();
    // A listing that works holds at least this process, so an empty one means the table could not
    // be read, and nothing can be concluded from it.
    if (pids.empty()) throw busy();

    PrefixMatcher belongs(files, prefix);
    const std::int32_t self = table.ownPID();
    const uid_t user = table.realUserID();
    std::vector<Observed> observed;
    // The desktop is asked once per scan, and only when some process belongs to the prefix.
    std::optional<std::unordered_set<pid_t>> applicationPIDs;
    for (std::int32_t pid : pids) {
        // Pids below 2 cover init and values that name no ordinary process.
        if (pid < 2 || pid == self) continue;
        // The executable is looked at before the owner: both only skip, and the name rules out
        // almost every process with one cheap question.
        auto executable = table.executablePath(pid);
        if (!executable || !isWineExecutable(*executable)) continue;
        auto record = table.record(pid);
        // No record means the process is gone. Processes of other users are not this user's
        // clients.
        if (!record || record->realUserID != user) continue;

        ProcessTable::ArgumentArea area = table.argumentArea(pid);
        // An error is harmless when the process has ended meanwhile. For a live one the prefix
        // stays unknown, so the scan refuses, even though the process may belong to a different
        // prefix.
        if (area.sizeError != 0) {
            if (!isRunning(table, pid)) continue;
            say(note, deferral(pid, "cannot size process arguments errno=" +
                                        std::to_string(area.sizeError)));
            throw busy();
        }
        if (area.readError != 0) {
            if (!isRunning(table, pid)) continue;
            say(note, deferral(pid, "cannot read process arguments errno=" +
                                        std::to_string(area.readError)));
            throw busy();
        }
        auto arguments = argumentsOf(area.commandLine);
        if (!arguments) {
            // A process that ends after its entries were opened reads back empty.
            if (!isRunning(table, pid)) continue;
            say(note, deferral(pid, "unrecognized process arguments"));
            throw busy();
        }
        auto winePrefix = winePrefixOf(area.environment);
        // Without a value the process cannot be assigned to another prefix, so it blocks whatever
        // program it runs.
        if (!winePrefix) {
            say(note, deferral(pid, "no WINEPREFIX in process environment"));
            throw busy();
        }
        if (!belongs.matches(*winePrefix)) continue;

        Observed process;
        if (!applicationPIDs) applicationPIDs = applications.applicationPIDs();
        process.gui = applicationPIDs->count(pid) > 0;
        double age = table.now() - record->startTime;
        process.ageSeconds = age >= 0 ? age : 0;  // also replaces NaN
        process.parentPID = record->parentPID;
        process.entry.pid = pid;
        // The executable and arguments are moved out, so neither may be read again in this
        // iteration.
        process.entry.executable = std::move(*executable);
        process.entry.arguments = std::move(*arguments);
                observed.push_back(std::move(process));
    }
    validate(observed, orphanedNetworkProbeMinimumAge, note);
}

void waitUntilIdle(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                   const fs::path& prefix, const Note& note) {
    constexpr double patience = 5.0, slice = 0.2, probeAge = 60.0;
    // Measured on the steady clock, so a change of the wall clock neither shortens nor stretches
    // the wait.
    const double deadline = table.steadyNow() + patience;
    while (true) {
        try {
            // The empty note also drops the success line, so an early return logs nothing.
            requireIdle(files, table, applications, prefix, probeAge, {});
            return;
        } catch (const Error&) {
            // Retried quietly: only the last attempt explains itself.
        }
        // Tested after an attempt, so at least one attempt is made whatever the clock says.
        if (table.steadyNow() >= deadline) break;
        table.pause(slice);
    }
    // This attempt decides: its error reaches the caller, and if the client has quit since the
    // last try it returns normally, with its notes.
    requireIdle(files, table, applications, prefix, probeAge, note);
}

}  // namespace qelvan::WineIdleGuard
