#include "session/client_run.h"

#include "core/launcher.h"

namespace qelvan {

namespace {

class LauncherClientRun final : public ClientRun {
public:
    explicit LauncherClientRun(std::unique_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}

    void log(const std::string& line) override { launcher_->log->line(line); }
    std::filesystem::path logPath() const override { return launcher_->log->path(); }
    std::filesystem::path enableDockIntegration() override { return launcher_->enableDockIntegration()->directory(); }
    bool hasSession() const override { return launcher_->dockSession != nullptr; }
    std::vector<DockChild> children() override {
        return launcher_->dockSession ? launcher_->dockSession->children() : std::vector<DockChild>{};
    }
    void restoreWindows(const DockChild& child) override {
        if (launcher_->dockSession) launcher_->dockSession->restoreWindows(child);
    }
    void cleanupSession() override {
        if (launcher_->dockSession) launcher_->dockSession->cleanup();
    }
    std::unique_ptr<WatchedChildProcess> startClient(WatchedChildProcess::TerminationHandler onExit) override {
        return launcher_->startClient(std::move(onExit));
    }
    bool stopIdlePrefixAfterClientExit() override { return launcher_->stopIdlePrefixAfterClientExit(); }

private:
    std::unique_ptr<Launcher> launcher_;
};

}  // namespace

std::unique_ptr<ClientRun> makeClientRun(std::unique_ptr<Launcher> launcher) {
    return std::make_unique<LauncherClientRun>(std::move(launcher));
}

}  // namespace qelvan
