#include "host/dock_session.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "host/dock_session_owner.h"
#include "platform/architecture_selector.h"
#include "platform/dock_bridge_library.h"
#include "platform/uuid.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// The platform reads a JSON number as the integer type asked for; a fraction is cut off.
template <typename Integer>
std::optional<Integer> integerValue(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())) return std::nullopt;
        return static_cast<Integer>(number);
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        if (number < static_cast<std::int64_t>(std::numeric_limits<Integer>::min()) ||
            (number > 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(std::numeric_limits<Integer>::max())))
            return std::nullopt;
        return static_cast<Integer>(number);
    }
    if (value.is_number_float()) {
        double number = std::trunc(value.get<double>());
        // The bounds as doubles, exactly: the least value is a power of two (or 0) and the
        // greatest is one below a power of two, which a double may round up to that power
        // (UINT64_MAX becomes 2^64). So the test is against the power itself, exclusive; an
        // out-of-range conversion would be undefined.
        const double below = std::ldexp(1.0, std::numeric_limits<Integer>::digits);
        if (!(number >= static_cast<double>(std::numeric_limits<Integer>::min()) && number < below))
            return std::nullopt;
        return static_cast<Integer>(number);
    }
    return std::nullopt;
}

bool flag(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

DockSession::DockSession(const fs::path& engineRoot, const fs::path& bridge, const fs::path& icon,
                         const fs::path& temporaryDirectory, FileSystem& files, const ProcessTable& processes)
    : engineRoot_(files.resolvedPath(engineRoot).string()),
      bridge_(bridge),
      icon_(icon),
      files_(files),
      processes_(processes) {
    if (!files_.exists(bridge_))
        throw Error(domains::dock, 1, "Dock 桥接库缺失，请重新打包客户端。");
    auto owner = DockSessionOwner::self(processes_);
    if (!owner) throw posixError(ESRCH, "无法读取启动器进程的信息：" + std::to_string(processes_.ownPID()));
    // Made under a staging name that names this launcher, and renamed into place once it holds
    // its owner record and the bridge's link: whenever the launcher is killed, a later start can
    // tell whose directory is left and whether that launcher is gone.
    const std::string uuid = newUUID();
    const fs::path staging = temporaryDirectory / DockSessionOwner::stagingName(uuid, *owner);
    const fs::path directory = temporaryDirectory / (std::string(DockSessionOwner::directoryPrefix) + uuid);
    files_.createDirectory(staging, 0700);
    try {
        files_.writeFileAtomically(staging / DockSessionOwner::recordName, DockSessionOwner::record(*owner), 0600);
        // The bundle may lie under a path with a space or a colon (the desktop entry quotes it),
        // which would split the preload list and load the bridge nowhere; the link's own path
        // holds neither.
        files_.createSymbolicLink(files_.resolvedPath(bridge_), staging / kDockBridgeFileName);
        files_.moveItem(staging, directory);
    } catch (const Error&) {
        try {
            files_.removeItem(staging);
        } catch (const Error&) {
        }
        throw;
    }
    directory_ = directory;
    owner_ = *owner;
}

fs::path DockSession::preloadedBridge() const { return directory_ / kDockBridgeFileName; }

DockSession::~DockSession() { cleanup(); }

std::string DockSession::stateFileName(std::int32_t pid) { return std::to_string(pid) + ".json"; }

std::string DockSession::requestFileName(std::int32_t pid) {
    return "activate-" + std::to_string(pid) + ".request";
}

std::vector<std::string> DockSession::arguments(const fs::path& executable,
                                                const std::vector<std::string>& arguments, bool track) const {
    std::vector<std::string> vector = {
        kArchitectureOption,
        "/usr/bin/env",
        "LD_PRELOAD=" + preloadedBridge().string(),
        "QELVANSTUDIO_DOCK_SESSION=" + directory_.string(),
        "QELVANSTUDIO_DOCK_PARENT=" + std::to_string(processes_.ownPID()),
        "QELVANSTUDIO_DOCK_ICON=" + icon_.string(),
        std::string("QELVANSTUDIO_DOCK_TRACK=") + (track ? "1" : "0"),
        executable.string(),
    };
    vector.insert(vector.end(), arguments.begin(), arguments.end());
    return vector;
}

std::optional<DockChild> DockSession::child(const std::string& name) const {
    if (fs::path(name).extension() != ".json") return std::nullopt;
    fs::path file = directory_ / name;
    // Only the bridge's own small regular files; a link or anything large is not one.
    auto status = files_.statusOf(file);
    if (!status || status->kind != files::FileKind::regular || status->size > kStateFileLimit)
        return std::nullopt;
    auto read = files_.readRegularFile(file);
    if (!read.bytes || read.bytes->size() > kStateFileLimit) return std::nullopt;
    nlohmann::json object = nlohmann::json::parse(*read.bytes, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    for (const char* key : {"pid", "startSec", "startUsec"})
        if (!object.contains(key) || !object[key].is_number()) return std::nullopt;

    auto pid = integerValue<std::int32_t>(object["pid"]);
    if (!pid || *pid < 2 || *pid == processes_.ownPID()) return std::nullopt;
    auto startSeconds = integerValue<std::uint64_t>(object["startSec"]);
    auto startMicroseconds = integerValue<std::uint64_t>(object["startUsec"]);
    // The identifier may belong to another process by now: only the start time tells.
    auto record = processes_.record(*pid);
    if (!record || !startSeconds || !startMicroseconds || record->start.seconds != *startSeconds ||
        record->start.microseconds != *startMicroseconds)
        return std::nullopt;
    // Another user's process could have been named by a file planted in a shared directory.
    if (record->realUserID != processes_.realUserID()) return std::nullopt;
    auto executable = processes_.executablePath(*pid);
    if (!executable || executable->empty()) return std::nullopt;
    std::string resolved = files_.resolvedPath(*executable).string();
    if (!resolved.starts_with(engineRoot_ + "/")) return std::nullopt;

    DockChild child;
    child.pid = *pid;
    if (auto active = object.find("active"); active != object.end() && active->is_number())
        child.active = active->get<double>();
    child.gui = flag(object, "gui");
    child.hasWindow = flag(object, "window");
    child.isMainClient = flag(object, "mainClient");
    return child;
}

std::vector<DockChild> DockSession::children() const {
    std::vector<DockChild> result;
    if (ended_) return result;
    std::vector<std::string> names;
    try {
        names = files_.directoryNames(directory_);
    } catch (const Error&) {
        return result;
    }
    for (const auto& name : names) {
        try {
            if (auto child = this->child(name)) result.push_back(*child);
        } catch (const Error&) {
            // A file that went away or could not be read between the listing and the read.
        }
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const DockChild& a, const DockChild& b) { return a.active > b.active; });
    return result;
}

void DockSession::restoreWindows(const DockChild& child) const {
    if (ended_) return;
    try {
        files_.writeFileAtomically(directory_ / requestFileName(child.pid), newUUID(), 0600);
    } catch (const Error&) {
        // Dropped: the user's next click writes a new request.
    }
}

void DockSession::cleanup() {
    if (directory_.empty() || ended_) return;
    ended_ = true;
    try {
        // Through the staging name: killed halfway, the launcher leaves a directory a later
        // start still knows to be a dead launcher's.
        DockSessionOwner::removeDirectory(files_, directory_, owner_);
    } catch (const Error&) {
    }
}

}  // namespace qelvan
