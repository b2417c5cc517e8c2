/*
 * Connects the application's rules to the real launcher by forwarding each ClientRun call to the
 * launcher, its log or its client. Calls that need the dock session look it up at the time, so
 * they can be made before enableDockIntegration has created it.
 */
#include "session/client_run.h"

#include "core/launcher.h"

namespace qelvan {

namespace {

// Holds the leftover client for as long as the run follows it; each query goes straight to that
// client, with nothing cached here.
class LeftoverAdoption final : public AdoptedClient {
public:
    explicit LeftoverAdoption(std::unique_ptr<LeftoverClient> client) : client_(std::move(client)) {}
    std::vector<DockChild> children() override { return client_->children(); }

private:
    std::unique_ptr<LeftoverClient> client_;
};

class LauncherClientRun final : public ClientRun {
public:
    explicit LauncherClientRun(std::unique_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}

    const LaunchConfiguration& configuration() const override { return launcher_->configuration(); }
    void log(const std::string& line) override { launcher_->log().line(line); }
    std::filesystem::path logPath() const override { return launcher_->log().path(); }
    std::filesystem::path enableDockIntegration() override {
        return launcher_->client().enableDockIntegration()->directory();
    }
    bool hasSession() const override { return session() != nullptr; }
    // Without a session the answer is an empty list, so a caller that must tell "no session" from
    // "no children" asks hasSession too.
    std::vector<DockChild> children() override { return session() ? session()->children() : std::vector<DockChild>{}; }
    void restoreWindows(const DockChild& child) override {
        if (session()) session()->restoreWindows(child);
    }
    void cleanupSession() override {
        if (session()) session()->cleanup();
    }
    std::unique_ptr<AdoptedClient> adoptLeftoverClient() override {
        auto client = launcher_->client().adoptLeftoverClient();
        // Null passes through as null, which tells the caller to start the updater instead.
        return client ? std::make_unique<LeftoverAdoption>(std::move(client)) : nullptr;
    }
    std::unique_ptr<WatchedProcess> startClient(WatchedProcess::TerminationHandler onExit) override {
        // The caller has already had the runtime check pass, so the bootstrap is told not to
        // repeat it.
        return launcher_->client().startClient(std::move(onExit), Bootstrap::RuntimeCheck::alreadyPassed);
    }
    bool stopIdlePrefixAfterClientExit() override { return launcher_->client().stopIdlePrefixAfterClientExit(); }

private:
    // A borrowed pointer, fetched for each call; the launcher's client keeps the ownership.
    DockSession* session() const { return launcher_->client().dockSession().get(); }

    std::unique_ptr<Launcher> launcher_;
};

}  // namespace

std::unique_ptr<ClientRun> makeClientRun(std::unique_ptr<Launcher> launcher) {
    return std::make_unique<LauncherClientRun>(std::move(launcher));
}

}  // namespace qelvan
