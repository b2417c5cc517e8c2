#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/module_hooks.h"
#include "platform/file_system.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"

namespace qelvan {

// Decides from the process table whether anything but Wine's own windowless helpers still
// uses a prefix. It only looks: it never signals a process. Every refusal is the busy error,
// and the reason is one line through `note`.
namespace WineIdleGuard {

// One Wine process found in the process table.
struct Entry {
    std::int32_t pid = 0;
    std::string executable;
    // The argument vector as the process holds it, empty elements kept.
    std::vector<std::string> arguments;
};

// An Entry with what the guard learned about it.
struct Observed {
    Entry entry;
    // The desktop knows the process as an application (it has a managed window).
    bool gui = false;
    // 1 when the process has been orphaned and adopted by init.
    std::int32_t parentPID = 0;
    // Never negative.
    double ageSeconds = 0;
};

// Returns when every Wine process of this user that belongs to `prefix` is an idle helper or
// an orphaned network probe at least `orphanedNetworkProbeMinimumAge` seconds old; throws
// busy() otherwise, after noting why.
void requireIdle(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                 const std::filesystem::path& prefix, double orphanedNetworkProbeMinimumAge,
                 const Note& note = {});

// requireIdle (probes from 60 seconds) every 0.2 seconds for up to 5 seconds with its notes
// discarded, then once more with `note`, so that one set of reasons reaches the log.
void waitUntilIdle(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                   const std::filesystem::path& prefix, const Note& note);

// The classification step of requireIdle over the processes of the prefix.
void validate(const std::vector<Observed>& observed, double orphanedNetworkProbeMinimumAge,
              const Note& note);

// Wine's own windowless background processes.
bool isIdleHelper(const Entry& entry, bool gui);

// A left-over, orphaned `ipconfig /all` query at least `minimumAgeSeconds` old.
bool isStaleNetworkProbe(const Observed& observed, double minimumAgeSeconds);

// True when a process whose WINEPREFIX is `winePrefix` belongs to `prefix`: the same
// directory, or the temporary sibling a new prefix was built under before it was moved into
// place, once that sibling is gone.
bool matches(FileSystem& files, const std::string& winePrefix, const std::filesystem::path& prefix);

// The value of the first string of a zero-separated environment that begins with
// "WINEPREFIX=", without decoding the other strings; a last string without its zero byte is
// not part of the environment.
std::optional<std::string> winePrefixOf(std::string_view environment);

// The executable's last path component is one of Wine's: "wine", "wine64", "wineserver".
bool isWineExecutable(std::string_view executable);

// The arguments of a zero-separated command line as a process holds it (/proc/PID/cmdline):
// 1 to 9999 of them, empty ones kept, each decoded as UTF-8 with invalid sequences replaced;
// absent when the last one has no terminating zero byte.
std::optional<std::vector<std::string>> argumentsOf(std::string_view commandLine);

// Domain "QelvanStudio.UI", code 2.
Error busy();

}  // namespace WineIdleGuard

}  // namespace qelvan
