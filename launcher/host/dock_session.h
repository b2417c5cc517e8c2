#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "host/dock_session_owner.h"
#include "platform/file_system.h"
#include "platform/process_table.h"

namespace qelvan {

// One live Wine process of a dock session, as its dock bridge reports it.
struct DockChild {
    std::int32_t pid = 0;
    // When one of its windows last became the active one, seconds since 2001-01-01 UTC; 0 never.
    double active = 0;
    // It asked to be an ordinary desktop application (it mapped a managed top-level window).
    bool gui = false;
    bool hasWindow = false;
    // It runs the client's main executable.
    bool isMainClient = false;
    bool operator==(const DockChild&) const = default;
};

// The arrangement through which every Wine process of one launcher run carries the dock bridge
// and reports back: a private session directory that the bridges write their state files into
// and the launcher its activation requests, the bridge library to inject, the engine root that
// tells genuine Wine processes of this session apart, and the icon a Wine process shows if it
// outlives the launcher. Destroying the session removes its directory.
class DockSession {
public:
    // Resolves `engineRoot`, checks that the bridge library exists and creates the session
    // directory "qelvanstudio-dock-<UUID>" with mode 0700 in `temporaryDirectory` (which must
    // exist), holding a link to the bridge under the name the processes preload and the
    // launcher's owner record (DockSessionOwner; the directory is made under its staging name
    // and renamed into place complete). Throws the dock error "Dock 桥接库缺失，请重新打包客户端。"
    // (nothing created) when the library is missing, or the platform's error when the
    // directory, the record or the link cannot be made (then no directory is left). The dynamic loader splits its preload list at spaces and colons, so
    // `temporaryDirectory` must hold neither (the user's temporary directory never does); the
    // bridge itself may lie anywhere. `files` and `processes` must outlive the session.
    DockSession(const std::filesystem::path& engineRoot, const std::filesystem::path& bridge,
                const std::filesystem::path& icon, const std::filesystem::path& temporaryDirectory,
                FileSystem& files, const ProcessTable& processes);
    ~DockSession();
    DockSession(const DockSession&) = delete;
    DockSession& operator=(const DockSession&) = delete;

    const std::filesystem::path& directory() const { return directory_; }
    const std::filesystem::path& bridge() const { return bridge_; }
    // The name under which processes preload the bridge: the link in the session directory.
    std::filesystem::path preloadedBridge() const;
    const std::string& engineRoot() const { return engineRoot_; }
    const std::filesystem::path& icon() const { return icon_; }

    // The arguments of the architecture selector that start `executable` with `arguments`
    // inside this session: the selector's option, /usr/bin/env with the injection variable
    // (naming preloadedBridge()) and the four session variables ("QELVANSTUDIO_DOCK_TRACK" "1" when `track`), the executable,
    // then `arguments` unchanged.
    std::vector<std::string> arguments(const std::filesystem::path& executable,
                                       const std::vector<std::string>& arguments, bool track) const;

    // The live reporting processes, most recently active first (equal ones in listing order).
    // A state file counts only when it is a small regular file with a JSON object naming a
    // process of this user, not the launcher, whose start time is the reported one and whose
    // executable lies below the engine root; every other file is ignored and left in place.
    // Never fails.
    std::vector<DockChild> children() const;

    // Asks the child's bridge to bring its windows forward: a new token in its request file.
    // A failed write is dropped (the next request writes a new token). Never fails.
    void restoreWindows(const DockChild& child) const;

    // Removes the session directory with everything in it; errors are ignored. The session is
    // over then: later calls find no children and write no requests.
    void cleanup();

    // The file names of the protocol.
    static std::string stateFileName(std::int32_t pid);
    static std::string requestFileName(std::int32_t pid);
    // A state file larger than this is not a bridge's and is skipped unread.
    static constexpr std::uint64_t kStateFileLimit = 4096;

private:
    std::optional<DockChild> child(const std::string& name) const;

    std::string engineRoot_;
    std::filesystem::path bridge_;
    std::filesystem::path icon_;
    std::filesystem::path directory_;
    FileSystem& files_;
    const ProcessTable& processes_;
    DockSessionOwner::Owner owner_;
    bool ended_ = false;
};

}  // namespace qelvan
