#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "base/module_hooks.h"
#include "host/dock_session.h"
#include "platform/file_system.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"

namespace qelvan {

// The client a launcher that is gone (killed, or lost with its display) left running in the
// prefix. A start that finds one adopts it instead of running the updater, which would open a
// second client beside it: the launcher follows, shows and ends with the adopted processes. Their
// dock bridges belong to the dead launcher's session and stopped reporting when it went, so they
// are followed from the process table and the desktop (PrefixClients).
class LeftoverClient {
public:
    // Looks for one in `prefix`: Wine processes of the prefix (Wine's idle helpers aside) of
    // which at least one runs the client or its updater, or has a window, and none was started
    // by a launcher that still runs (that one follows them; a second start reaches it through
    // the reopen channel). A process's launcher is the owner its dock session directory records,
    // else, once that directory has gone, the launcher program running under the pid it names.
    // Null when there is none. Notes what it adopted, or why it did not.
    static std::unique_ptr<LeftoverClient> find(FileSystem& files, const ProcessTable& table,
                                                const RunningApplications& applications,
                                                const std::filesystem::path& prefix, const Note& note);

    // The client's processes now, as dock children in the table's order: no activation time,
    // `gui` and `hasWindow` when the desktop shows a window of the process, `isMainClient` when
    // it runs "qelvanstudio.exe". Every process of the prefix but Wine's idle helpers counts, also
    // one the client started after the adoption. Empty once they have all gone. Never fails: a
    // moment the prefix cannot be looked at answers as the last look did. Not for use on two
    // threads at once.
    std::vector<DockChild> children() const;

    // The processes found when it was adopted.
    const std::vector<std::int32_t>& adopted() const { return adopted_; }

private:
    LeftoverClient(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                   std::filesystem::path prefix, std::vector<std::int32_t> adopted);

    FileSystem& files_;
    const ProcessTable& table_;
    const RunningApplications& applications_;
    std::filesystem::path prefix_;
    std::vector<std::int32_t> adopted_;
    mutable std::vector<DockChild> last_;
};

}  // namespace qelvan
