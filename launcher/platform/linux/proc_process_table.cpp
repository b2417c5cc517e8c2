/*
 * Reads process facts from /proc: the list of pids, and for one pid its parent, user, start time,
 * executable path and arguments. readEntry fetches a file whole and keeps open and read errors
 * apart, small parsers pick out the fields, and ProcProcessTable combines them. The table holds no
 * state, so a query looks at /proc anew and a process may vanish between two reads. Such failures
 * come back as absent values or error codes.
 */
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <string_view>

#include "platform/process_table.h"
#include "platform/utf8_text.h"

namespace qelvan {

namespace {

double clockSeconds(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string entryPath(std::int32_t pid, const char* name) {
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// The whole of a /proc file. Returns 0, or the errno of open (in `openError`) or of read.
struct Contents {
    int openError = 0;
    int readError = 0;
    std::string bytes;
};

Contents readEntry(const std::string& path) {
    Contents result;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result.openError = errno;
        return result;
    }
    // /proc files report no size. The ones read here produce all they have up to the size
    // asked for, so a short read is the end and saves the extra read that would return 0.
    char buffer[4096];
    // A file of 5000 bytes takes reads of 4096 and 904. One of exactly 4096 needs a second read,
    // which gives 0, adds nothing and ends the loop.
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            result.readError = errno;
            break;
        }
        result.bytes.append(buffer, static_cast<size_t>(got));
        if (static_cast<size_t>(got) < sizeof buffer) break;
    }
    ::close(fd);
    return result;
}

// The whole text must be the number: "12" parses, while "12a", "self" and empty text do not.
template <typename Number>
bool parseNumber(std::string_view text, Number& value) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size();
}

// The n-th space-separated field of /proc/PID/stat, counted from 1 as in proc(5). The command
// name (field 2) may hold spaces and parentheses, so counting starts after its last ')'.
std::optional<std::string_view> statField(std::string_view stat, int number) {
    auto close = stat.rfind(')');
    if (close == std::string_view::npos || number < 3) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // For "7 (a) b) S 1" and number 4, the rest after the last ')' is " S 1"; S is field 3 and "1"
    // is field 4, which is returned.
    int field = 2;
    size_t at = 0;
    while (at < rest.size()) {
        while (at < rest.size() && rest[at] == ' ') ++at;
        size_t end = rest.find_first_of(" \n", at);
        if (end == std::string_view::npos) end = rest.size();
        if (end == at) break;
        if (++field == number) return rest.substr(at, end - at);
        at = end;
    }
    return std::nullopt;
}

// The real user id: the first number of the "Uid:" line of /proc/PID/status.
std::optional<uid_t> realUserIDFromStatus(std::string_view status) {
    // The newline ties the match to the start of a line; the 5 added below skips it together with
    // "Uid:".
    auto line = status.find("\nUid:");
    if (line == std::string_view::npos) return std::nullopt;
    size_t at = line + 5;
    while (at < status.size() && (status[at] == '\t' || status[at] == ' ')) ++at;
    size_t end = status.find_first_of("\t \n", at);
    if (end == std::string_view::npos) end = status.size();
    uid_t uid = 0;
    if (!parseNumber(status.substr(at, end - at), uid)) return std::nullopt;
    return uid;
}

class ProcProcessTable final : public ProcessTable {
public:
    std::vector<std::int32_t> processIdentifiers() const override {
        std::vector<std::int32_t> pids;
        DIR* proc = ::opendir("/proc");
        if (proc == nullptr) return pids;
        while (dirent* entry = ::readdir(proc)) {
            std::int32_t pid = 0;
            // Names such as "self" or "meminfo" do not parse as a number, which leaves the process
            // directories.
            if (parseNumber(std::string_view(entry->d_name), pid)) pids.push_back(pid);
        }
        ::closedir(proc);
        return pids;
    }

    // All or nothing: stat supplies the parent (field 4) and the start, status the user. If the
    // process ends between the two reads, or a field does not parse, there is no record.
    std::optional<Record> record(std::int32_t pid) const override {
        Contents stat = readEntry(entryPath(pid, "stat"));
        if (stat.openError || stat.readError) return std::nullopt;
        Contents status = readEntry(entryPath(pid, "status"));
        if (status.openError || status.readError) return std::nullopt;

        auto parentField = statField(stat.bytes, 4);
        auto uid = realUserIDFromStatus(status.bytes);
        auto start = processStartTimeFromStat(stat.bytes.c_str());
        Record record;
        if (!parentField || !uid || !start || !parseNumber(*parentField, record.parentPID))
            return std::nullopt;
        record.realUserID = *uid;
        record.start = *start;
        // 12 seconds and 500000 microseconds become 12.5.
        record.startTime = static_cast<double>(start->seconds) + static_cast<double>(start->microseconds) / 1e6;
        return record;
    }

    std::optional<std::string> executablePath(std::int32_t pid) const override {
        char buffer[4096];
        ssize_t length = ::readlink(entryPath(pid, "exe").c_str(), buffer, sizeof buffer);
        if (length < 1) return std::nullopt;
        // readlink writes no terminating zero, so the returned length has to bound the path.
        std::string_view path(buffer, static_cast<size_t>(length));
        // The kernel marks an executable that was removed or replaced after the start; the
        // process still runs that program, so it keeps its path.
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted))
            path.remove_suffix(deleted.size());
        return utf8::repaired(path);
    }

    ArgumentArea argumentArea(std::int32_t pid) const override {
        ArgumentArea area;
        Contents commandLine = readEntry(entryPath(pid, "cmdline"));
        Contents environment = readEntry(entryPath(pid, "environ"));
        // An open error goes to sizeError and a read error to readError, the command line's taking
        // precedence. The texts are filled only when both files were read without error.
        area.sizeError = commandLine.openError ? commandLine.openError : environment.openError;
        if (area.sizeError) return area;
        area.readError = commandLine.readError ? commandLine.readError : environment.readError;
        if (area.readError) return area;
        area.commandLine = std::move(commandLine.bytes);
        area.environment = std::move(environment.bytes);
        return area;
    }

    bool isAlive(std::int32_t pid) const override { return ::kill(pid, 0) == 0; }
    std::int32_t ownPID() const override { return ::getpid(); }
    uid_t realUserID() const override { return ::getuid(); }
    // On Linux CLOCK_BOOTTIME also counts time spent suspended, while CLOCK_MONOTONIC in steadyNow
    // does not, so values of the two must not be mixed.
    double now() const override { return clockSeconds(CLOCK_BOOTTIME); }
    double steadyNow() const override { return clockSeconds(CLOCK_MONOTONIC); }

    void pause(double seconds) const override {
        // Written as a negation so that NaN returns here too, before the conversion to time_t.
        if (!(seconds > 0)) return;
        timespec left{};
        left.tv_sec = static_cast<time_t>(seconds);
        left.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
        // nanosleep stores the time still to go in `left`, so after a signal only the remainder is
        // slept. A pause of 1.25 starts as 1 s and 250000000 ns.
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
};

}  // namespace

std::unique_ptr<ProcessTable> makeProcessTable() { return std::make_unique<ProcProcessTable>(); }

}  // namespace qelvan
