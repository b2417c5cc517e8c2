#include "core/leftover_client.h"

#include <algorithm>
#include <optional>
#include <set>

#include "base/error.h"
#include "base/pid_list.h"
#include "host/dock_session_owner.h"
#include "host/prefix_clients.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

std::string lastComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The launcher that started a process through its dock session.
struct Starter {
    std::int32_t pid = 0;
    bool running = false;
};

std::optional<Starter> starterOf(FileSystem& files, const ProcessTable& table, const PrefixClients::Process& process) {
    if (process.dockSession && !process.dockSession->empty()) {
        if (auto owner = DockSessionOwner::readRecord(files, fs::path(*process.dockSession)))
            return Starter{owner->pid, DockSessionOwner::isRunning(table, *owner)};
    }
    if (!process.dockParent || *process.dockParent < 2) return std::nullopt;
    // The directory has gone (the launcher's own clean-up, or a later start's) or never had a
    // record: only the pid is left, which may have been given to another process since. It
    // counts as the launcher while it runs the launcher's program, and never when it is this
    // launcher's own pid (nothing this launcher started is running yet).
    const std::int32_t pid = *process.dockParent;
    if (pid == table.ownPID() || !table.record(pid)) return Starter{pid, false};
    auto program = table.executablePath(pid);
    auto own = table.executablePath(table.ownPID());
    return Starter{pid, program && own && lastComponent(*program) == lastComponent(*own)};
}

}  // namespace

LeftoverClient::LeftoverClient(FileSystem& files, const ProcessTable& table, const RunningApplications& applications,
                               fs::path prefix, std::vector<std::int32_t> adopted)
    : files_(files), table_(table), applications_(applications), prefix_(std::move(prefix)), adopted_(std::move(adopted)) {}

std::unique_ptr<LeftoverClient> LeftoverClient::find(FileSystem& files, const ProcessTable& table,
                                                     const RunningApplications& applications, const fs::path& prefix,
                                                     const Note& note) {
    const std::vector<PrefixClients::Process> processes = PrefixClients::find(files, table, applications, prefix);
    // Something of Wine that is neither the client nor shows a window is no client to adopt;
    // the bootstrap's idle guard has its say about it.
    if (std::none_of(processes.begin(), processes.end(),
                     [](const PrefixClients::Process& p) { return p.clientRole || p.window; }))
        return nullptr;

    std::set<std::int32_t> pids, gone, running;
    for (const auto& process : processes) {
        pids.insert(process.pid);
        if (auto starter = starterOf(files, table, process)) (starter->running ? running : gone).insert(starter->pid);
    }
    auto say = [&](const std::string& line) {
        if (note) note(line);
    };
    if (!running.empty()) {
        say("client processes " + pidList(pids) + " of this prefix belong to the running launcher pid=" +
            std::to_string(*running.begin()) + "; not adopted");
        return nullptr;
    }
    say("adopting the client a launcher that is gone left running: Wine processes " + pidList(pids) +
        (gone.empty()         ? std::string(", started without a launcher")
         : gone.size() == 1 ? ", started by launcher pid=" + std::to_string(*gone.begin())
                            : ", started by launchers " + pidList(gone)) +
        "; the updater is not started again");
    return std::unique_ptr<LeftoverClient>(
        new LeftoverClient(files, table, applications, prefix, std::vector<std::int32_t>(pids.begin(), pids.end())));
}

std::vector<DockChild> LeftoverClient::children() const {
    std::vector<DockChild> children;
    try {
        for (const auto& process : PrefixClients::find(files_, table_, applications_, prefix_)) {
            DockChild child;
            child.pid = process.pid;
            child.gui = child.hasWindow = process.window;
            child.isMainClient = process.mainClient;
            children.push_back(child);
        }
    } catch (const Error&) {
        // The prefix could not be looked at this once: an empty answer would end the session
        // while the client runs, so the last one stands.
        return last_;
    }
    last_ = children;
    return children;
}

}  // namespace qelvan
