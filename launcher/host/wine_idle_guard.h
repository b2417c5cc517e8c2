#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/module_hooks.h"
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
    // Its WINEPREFIX.
    std::optional<std::string> prefix;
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
void requireIdle(const ProcessTable& table, const RunningApplications& applications,
                 const std::filesystem::path& prefix, double orphanedNetworkProbeMinimumAge,
                 const Note& note = {});

// requireIdle (probes from 60 seconds) every 0.2 seconds for up to 5 seconds with its notes
// discarded, then once more with `note`, so that one set of reasons reaches the log.
void waitUntilIdle(const ProcessTable& table, const RunningApplications& applications,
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
bool matches(const std::string& winePrefix, const std::filesystem::path& prefix);

// The argument area in its kernel-record layout: a 32-bit argument count in host byte order,
// the executable path, zero padding, the arguments, then the environment and further strings,
// each ending in a zero byte. Absent when the buffer does not have that shape.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> decode(
    std::string_view buffer);

// The same answer for the two zero-separated lists a process table hands over apart (the
// command line and the environment): arguments must number 1 to 9999 and each end in a zero
// byte; empty environment strings are dropped, as is a last one without its zero byte.
std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> decodeLists(
    std::string_view commandLine, std::string_view environment);

// Domain "QelvanStudio.UI", code 2.
Error busy();

}  // namespace WineIdleGuard

}  // namespace qelvan
