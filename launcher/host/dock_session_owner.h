#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/process_start_time.h"
#include "platform/process_table.h"

namespace qelvan {

// Which launcher a dock session directory belongs to, so that a later start can tell the
// directories of launchers that are gone (killed, or ended without their clean-up) from those
// of launchers that still run. The launcher's pid alone would not do: pids are reused, and a
// reused one would keep a dead launcher's directory for ever, or take a live one's. So the
// owner is the pid with the process's start time, written into the directory as it is made.
// A directory is made under a staging name that carries the same owner and renamed into place
// once it holds its record, so that no session directory is ever without an owner, whenever its
// launcher was killed.
namespace DockSessionOwner {

struct Owner {
    std::int32_t pid = 0;
    ProcessStartTime start;
    bool operator==(const Owner&) const = default;
};

// The prefix of a session directory's name, and of the name it is made under.
inline constexpr std::string_view directoryPrefix = "qelvanstudio-dock-";
inline constexpr std::string_view stagingPrefix = ".qelvanstudio-dock-";
// The owner record inside a session directory. Neither the bridge (state files "*.json",
// requests "activate-*.request") nor the file-dialog host ("fd-*", "file-dialog.ready") reads or
// writes a file of this name.
inline constexpr std::string_view recordName = "launcher.owner";
// A record larger than this is not one.
inline constexpr std::uint64_t recordLimit = 256;

// The launcher process asking; absent when its own record cannot be read.
std::optional<Owner> self(const ProcessTable& table);

// The record's text: one compact JSON object, {"pid":…,"startSec":…,"startUsec":…}.
std::string record(const Owner& owner);
// The owner a record's text names; absent unless it is such an object with a pid of at least 2.
std::optional<Owner> parseRecord(std::string_view text);
// The record in `directory`, read without following a link; absent when there is none, or
// when it is not a small regular file holding a record.
std::optional<Owner> readRecord(FileSystem& files, const std::filesystem::path& directory);

// The staging name of the session directory "qelvanstudio-dock-<uuid>":
// ".qelvanstudio-dock-<uuid>.<pid>.<startSec>.<startUsec>".
std::string stagingName(const std::string& uuid, const Owner& owner);
// The owner a staging name carries; absent for any other name.
std::optional<Owner> ofStagingName(std::string_view name);

// Removes a session directory of `owner` with everything in it, so that a launcher killed at
// any moment of the removal leaves nothing whose owner cannot be told: the directory is first
// renamed to its staging name (which carries the owner; the record inside may go before the
// rest) and removed under that. A directory not named "qelvanstudio-dock-<uuid>" (its staging
// name among them) is removed where it is. Throws the platform's errors; a directory that
// could not be renamed is left as it was.
void removeDirectory(FileSystem& files, const std::filesystem::path& directory, const Owner& owner);

// The owner still runs: its pid names a process that started when it did and has not exited
// (a zombie has gone as far as its directory is concerned).
bool isRunning(const ProcessTable& table, const Owner& owner);

}  // namespace DockSessionOwner

}  // namespace qelvan
