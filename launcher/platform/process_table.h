#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process_start_time.h"

namespace qelvan {

// Read-only access to the host's process table, as far as the launcher inspects other
// processes. Every query answers for one moment: a process may end between two queries, and
// each query reports that as "absent" (or an errno) rather than failing.
// Implementations must be safe to call from several threads at once.
class ProcessTable {
public:
    // What the system records about a process.
    struct Record {
        uid_t realUserID = 0;
        std::int32_t parentPID = 0;
        // When the process started, as seconds since the system booted (fractional) and as
        // processStartTime gives it. Ages are measured against now(), on the same clock, so
        // that a step of the wall clock changes none of them.
        double startTime = 0;
        ProcessStartTime start;
    };

    // The raw argument and environment strings of a process, each ending in a zero byte, as
    // the process itself holds them (a process may have rewritten them).
    struct ArgumentArea {
        // The errno of locating the area (the process's entries could not be opened); 0 when
        // that worked.
        int sizeError = 0;
        // The errno of reading it; 0 when both strings were read.
        int readError = 0;
        std::string commandLine;
        std::string environment;
    };

    virtual ~ProcessTable() = default;

    // Every process identifier in the system's order. Empty when the table cannot be listed.
    virtual std::vector<std::int32_t> processIdentifiers() const = 0;

    // Absent when the process has gone or its record cannot be read.
    virtual std::optional<Record> record(std::int32_t pid) const = 0;

    // The full path of the process's executable file, decoded as UTF-8 with invalid
    // sequences replaced. Absent when it cannot be read (a kernel thread, a zombie, a process
    // of another user without permission, a process that has gone).
    virtual std::optional<std::string> executablePath(std::int32_t pid) const = 0;

    virtual ArgumentArea argumentArea(std::int32_t pid) const = 0;

    // kill(pid, 0) succeeds: the process (possibly a zombie) still exists and may be signalled.
    virtual bool isAlive(std::int32_t pid) const = 0;

    virtual std::int32_t ownPID() const = 0;
    virtual uid_t realUserID() const = 0;

    // Seconds since the system booted, suspended time included (CLOCK_BOOTTIME): the base of
    // Record::startTime.
    virtual double now() const = 0;

    // A clock that never jumps, for deadlines, and a pause measured on it. Tests replace both
    // so that waiting costs no real time.
    virtual double steadyNow() const = 0;
    virtual void pause(double seconds) const = 0;
};

// Alive and not a zombie: a process that has exited but is not reaped yet still answers
// kill(pid, 0) but has no executable; it holds nothing and is as good as gone.
inline bool isRunning(const ProcessTable& table, std::int32_t pid) {
    return table.isAlive(pid) && table.executablePath(pid).has_value();
}

// The table of this host (/proc).
std::unique_ptr<ProcessTable> makeProcessTable();

}  // namespace qelvan
