/*
 * Turns an owner into text and back in two forms, the JSON record kept inside a session directory
 * and the dotted staging name, and uses it to remove directories and to tell whether a launcher is
 * alive. Both parsers answer with an absent value for malformed text and refuse a pid below 2.
 * DockSession calls self, stagingName and record, in that order, while it makes its directory, and
 * removeDirectory when it ends.
 */
#include "host/dock_session_owner.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace qelvan::DockSessionOwner {

namespace fs = std::filesystem;

namespace {

// The whole text must be digits. from_chars stops at the first other character, so "2x" is caught
// by comparing the end, and 99999999999 as an int32 by the error code. The sign test matters for
// the signed pid, where from_chars would accept "-5".
template <typename Integer>
std::optional<Integer> decimal(std::string_view text) {
    Integer value{};
    if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

template <typename Integer>
std::optional<Integer> jsonInteger(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    // The parser keeps a non-negative whole number as unsigned, a negative one as signed and one
    // beyond 64 bits as floating point, so this one branch turns away -1, 4242.5 and 2^64 alike.
    if (it->is_number_unsigned()) {
        auto value = it->get<std::uint64_t>();
        // Compared before the cast, which would otherwise narrow a pid of 4294967296 to 0.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) return std::nullopt;
        return static_cast<Integer>(value);
    }
    // Written by the launcher as unsigned integers; anything else is not a record.
    return std::nullopt;
}

}  // namespace

std::optional<Owner> self(const ProcessTable& table) {
    const std::int32_t pid = table.ownPID();
    auto record = table.record(pid);
    if (!record) return std::nullopt;
    return Owner{pid, record->start};
}

std::string record(const Owner& owner) {
    nlohmann::json object = {{"pid", owner.pid}, {"startSec", owner.start.seconds}, {"startUsec", owner.start.microseconds}};
    return object.dump();
}

std::optional<Owner> parseRecord(std::string_view text) {
    if (text.size() > recordLimit) return std::nullopt;
    nlohmann::json object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    auto pid = jsonInteger<std::int32_t>(object, "pid");
    auto seconds = jsonInteger<std::uint64_t>(object, "startSec");
    auto microseconds = jsonInteger<std::uint64_t>(object, "startUsec");
    if (!pid || *pid < 2 || !seconds || !microseconds) return std::nullopt;
    return Owner{*pid, {*seconds, *microseconds}};
}

std::optional<Owner> readRecord(FileSystem& files, const fs::path& directory) {
    try {
        auto read = files.readRegularFile(directory / recordName);
        if (!read.bytes) return std::nullopt;
        return parseRecord(*read.bytes);
    } catch (const Error&) {
        // A read that throws counts as no record, so callers cannot tell an unreadable record from
        // an absent one.
        return std::nullopt;
    }
}

std::string stagingName(const std::string& uuid, const Owner& owner) {
    return std::string(stagingPrefix) + uuid + "." + std::to_string(owner.pid) + "." +
           std::to_string(owner.start.seconds) + "." + std::to_string(owner.start.microseconds);
}

std::optional<Owner> ofStagingName(std::string_view name) {
    if (!name.starts_with(stagingPrefix)) return std::nullopt;
    // The last three dot-separated pieces; the UUID before them holds no dot.
    std::string_view rest = name.substr(stagingPrefix.size());
    std::string_view pieces[3];
    // Cut from the right: "A.4242.1.2" gives "2", then "1", then "4242", and leaves "A" as the
    // UUID. With one piece too few, as in "A.4242.1", the third search finds no dot.
    for (int i = 2; i >= 0; --i) {
        auto dot = rest.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        pieces[i] = rest.substr(dot + 1);
        rest = rest.substr(0, dot);
    }
    if (rest.empty() || rest.find('.') != std::string_view::npos) return std::nullopt;
    auto pid = decimal<std::int32_t>(pieces[0]);
    auto seconds = decimal<std::uint64_t>(pieces[1]);
    auto microseconds = decimal<std::uint64_t>(pieces[2]);
    if (!pid || *pid < 2 || !seconds || !microseconds) return std::nullopt;
    return Owner{*pid, {*seconds, *microseconds}};
}

void removeDirectory(FileSystem& files, const fs::path& directory, const Owner& owner) {
    const std::string name = directory.filename().string();
    // The min keeps substr from throwing when the name is shorter than the prefix; the prefix
    // itself is checked on the next line.
    const std::string_view uuid = std::string_view(name).substr(std::min(name.size(), directoryPrefix.size()));
    if (!name.starts_with(directoryPrefix) || uuid.empty() || uuid.find('.') != std::string_view::npos) {
        files.removeItem(directory);
        return;
    }
    // Staying in the same parent makes this a plain rename. If the removal after it fails, what
    // remains still carries pid and start time in its name.
    const fs::path doomed = directory.parent_path() / stagingName(std::string(uuid), owner);
    files.moveItem(directory, doomed);
    files.removeItem(doomed);
}

bool isRunning(const ProcessTable& table, const Owner& owner) {
    auto record = table.record(owner.pid);
    // The start time rules out a reused pid; the executable path rules out a zombie, whose record
    // can still match.
    return record && record->start == owner.start && table.executablePath(owner.pid).has_value();
}

}  // namespace qelvan::DockSessionOwner
