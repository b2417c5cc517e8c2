#include "session/dock_application_delegate.h"

#include <algorithm>
#include <thread>

namespace qelvan {

namespace {

using Status = RosettaSupport::Status;

constexpr double kRefreshInterval = 0.2;
constexpr double kReadinessLimit = 60.0;
constexpr double kGraceAfterClient = 0.15;
constexpr double kGraceWithoutClient = 3.0;
constexpr double kInstallerHelpDelay = 45.0;
constexpr double kActivationDelay = 0.1;

const char* const kWaitingHeading = "正在等待 Rosetta 安装…";
const char* const kInstallerDetails =
    "请在 macOS 安装窗口中完成授权和安装。下载进度以系统窗口为准；安装完成后，本软件会自动继续，无需再次点击。";
const char* const kHelpDetails =
    "仍在等待 Rosetta 就绪，安装完成后会自动继续。若系统窗口仍在下载，请继续等待；若窗口已关闭或已取消，可重新打开安装窗口。";
const char* const kInconclusiveDetails =
    "暂时无法确认运行环境是否就绪，正在继续检查。若系统安装窗口已关闭，可重新打开安装窗口，或退出后重试。";

std::string pidList(const std::set<std::int32_t>& pids) {
    std::string text = "[";
    for (auto pid : pids) {
        if (text.size() > 1) text += ", ";
        text += std::to_string(pid);
    }
    return text + "]";
}

}  // namespace

std::shared_ptr<DockApplicationDelegate> DockApplicationDelegate::make(Services services) {
    return std::shared_ptr<DockApplicationDelegate>(new DockApplicationDelegate(std::move(services)));
}

DockApplicationDelegate::DockApplicationDelegate(Services services)
    : services_(std::move(services)),
      shell_(*services_.shell),
      main_(*services_.mainThread),
      displayName_(displayName(services_.info)) {}

DockApplicationDelegate::~DockApplicationDelegate() = default;

std::string DockApplicationDelegate::displayName(const InfoDictionary& info) {
    return info.string("CFBundleDisplayName").value_or("QelvanStudio");
}

void DockApplicationDelegate::log(const std::string& line) {
    if (launcher_) launcher_->log(line);
}

void DockApplicationDelegate::completeLaunch(const std::string& reason) {
    if (shell_.launchCompleted()) return;
    log("completing native launch: " + reason);
    shell_.setLaunchReady();
}

void DockApplicationDelegate::beginStartup() {
    if (startupBegan_) return;
    startupBegan_ = services_.now();
    macUpdater_ = MacUpdater::configured(services_.info, services_.updateFramework);
    if (macUpdater_) {
        std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
        macUpdater_->onWaitingForClient = [weak] {
            if (auto self = weak.lock()) self->showUpdateReadyNotice();
        };
    }
    shell_.buildMenu(displayName_, macUpdater_ != nullptr);
    try {
        launcher_ = services_.makeLauncher();
    } catch (const Error& error) {
        failStartup(error);
        return;
    }
    allowTermination_ = true;
    checkRuntime();
}

void DockApplicationDelegate::failStartup(const Error& error) {
    closeRuntimeProgress();
    startupFailed_ = true;
    timer_.reset();
    completeLaunch("startup failed");
    if (!shell_.launchCompleted()) shell_.finishLaunching();
    log("startup failed: " + error.description());
    std::string informative = error.description();
    if (launcher_) informative += "\n\n日志：" + launcher_->logPath().string();
    shell_.alert(ApplicationShell::AlertStyle::critical, displayName_ + " 无法启动", informative, {"好"});
    allowTermination_ = true;
    shell_.terminate();
}

void DockApplicationDelegate::checkRuntime() {
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    MainThread* main = &main_;
    auto check = services_.runtimeCheck;
    std::thread([weak, main, check] {
        Status status = check();
        main->post([weak, status] {
            auto self = weak.lock();
            if (!self) return;
            switch (status.kind) {
            case Status::Kind::ready:
                self->log("Intel runtime execution check passed");
                self->startWine();
                break;
            case Status::Kind::installationRequired:
                self->offerRuntimeInstallation();
                break;
            default:
                self->failStartup(RosettaSupport::runtimeError(status));
            }
        });
    }).detach();
}

void DockApplicationDelegate::offerRuntimeInstallation() {
    completeLaunch("runtime installation required");
    if (!shell_.launchCompleted()) shell_.finishLaunching();
    shell_.activateSelf();
    log("Intel runtime unavailable; offering Apple's Rosetta installation UI");
    int answer = shell_.alert(ApplicationShell::AlertStyle::warning, "运行前需要安装 Rosetta",
                              displayName_ +
                                  " 需要 Apple 提供的 Rosetta 兼容组件。升级 macOS 后可能需要重新安装。\n\n"
                                  "请保持联网，点击“安装并继续”，按照接下来的 macOS 提示操作。安装完成后会继续启动软件。",
                              {"安装并继续", "退出"});
    if (answer != 0) {
        shell_.terminate();
        return;
    }
    shell_.showRuntimeWindow(kWaitingHeading, kInstallerDetails);
    shell_.setRuntimeRetryVisible(false);
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    if (runtimeMonitor_) runtimeMonitor_->stop();
    runtimeMonitor_ = RosettaInstallationMonitor::make(main_, services_.runtimeProbe, [weak](const Status& status) {
        if (auto self = weak.lock()) self->runtimeStatus(status);
    });
    runtimeMonitor_->start();
    openRosettaInstaller();
}

void DockApplicationDelegate::openRosettaInstaller() {
    if (wineStarted_ || !runtimeMonitor_ || !runtimeMonitor_->isRunning()) return;
    shell_.setRuntimeRetryVisible(false);
    shell_.setRuntimeDetails(kInstallerDetails);
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    runtimeHelpTimer_ = main_.after(kInstallerHelpDelay, [weak] {
        auto self = weak.lock();
        if (!self || !self->runtimeMonitor_ || !self->runtimeMonitor_->isRunning()) return;
        self->shell_.setRuntimeDetails(kHelpDetails);
        self->shell_.setRuntimeRetryVisible(true);
    });
    MainThread* main = &main_;
    shell_.openRuntimeInstaller([weak, main](std::optional<std::string> error) {
        main->post([weak, error] {
            auto self = weak.lock();
            if (!self) return;
            if (error) self->log("Runtime helper launch: " + *error);
            if (self->runtimeMonitor_) self->runtimeMonitor_->poll();
        });
    });
}

void DockApplicationDelegate::runtimeStatus(const Status& status) {
    switch (status.kind) {
    case Status::Kind::unsupportedSystem:
        failStartup(RosettaSupport::runtimeError(status));
        break;
    case Status::Kind::installationRequired:
        break;
    case Status::Kind::failure:
        shell_.setRuntimeDetails(kInconclusiveDetails);
        shell_.setRuntimeRetryVisible(true);
        break;
    case Status::Kind::ready:
        log("Rosetta installation detected; continuing startup");
        runtimeHelpTimer_.reset();
        shell_.setRuntimeHeading("Rosetta 已就绪，正在启动…");
        shell_.setRuntimeDetails("运行环境已准备好，正在打开" + displayName_ + "。请稍候。");
        shell_.setRuntimeRetryVisible(false);
        startWine();
        break;
    }
}

void DockApplicationDelegate::closeRuntimeProgress() {
    if (runtimeMonitor_) runtimeMonitor_->stop();
    runtimeMonitor_.reset();
    runtimeHelpTimer_.reset();
    if (shell_.runtimeWindowShown()) shell_.closeRuntimeWindow();
}

bool DockApplicationDelegate::runtimeWindowShouldClose() {
    shell_.terminate();
    return false;
}

void DockApplicationDelegate::startWine() {
    if (!launcher_ || wineStarted_) return;
    wineStarted_ = true;
    if (runtimeMonitor_) runtimeMonitor_->stop();
    allowTermination_ = false;
    startupBegan_ = services_.now();
    std::filesystem::path directory;
    try {
        directory = launcher_->enableDockIntegration();
    } catch (const Error& error) {
        failStartup(error);
        return;
    }
    auto variable = services_.environment.find("QELVANSTUDIO_FILE_DIALOGS");
    if (services_.info.isTrue("QelvanStudioNativeFileDialogs") &&
        (variable == services_.environment.end() || variable->second != "0")) {
        ClientRun* run = launcher_.get();
        fileDialogs_ = shell_.startFileDialogs(directory, [run](const std::string& line) { run->log(line); });
    }
    log("Dock owner ready; Wine child Dock items are proxied by the native app");
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    timer_ = main_.every(kRefreshInterval, [weak] {
        if (auto self = weak.lock()) self->refresh();
    });

    // The bootstrap blocks for seconds: a thread of its own, results back on the main thread.
    MainThread* main = &main_;
    std::shared_ptr<ClientRun> run = launcher_;
    std::thread([weak, main, run] {
        auto onExit = [weak, main](std::int32_t status) {
            main->post([weak, status] {
                auto self = weak.lock();
                if (!self) return;
                self->updaterExit_ = status;
                self->log("updater wine process exit=" + std::to_string(status) +
                          "; continue tracking this session's clients");
            });
        };
        try {
            std::shared_ptr<WatchedChildProcess> process = run->startClient(onExit);
            main->post([weak, process] {
                auto self = weak.lock();
                if (!self) return;
                self->updater_ = process;
                self->startupComplete_ = true;
            });
        } catch (const Error& error) {
            main->post([weak, error] {
                if (auto self = weak.lock()) self->failStartup(error);
            });
        }
    }).detach();
}

bool DockApplicationDelegate::countsAsClient(const DockChild& child) const {
    if (child.isMainClient) return true;
    return child.hasWindow && !(updater_ && child.pid == updater_->pid());
}

void DockApplicationDelegate::refresh() {
    if (startupFailed_) return;
    std::vector<DockChild> children = launcher_ ? launcher_->children() : std::vector<DockChild>{};
    std::set<std::int32_t> pids;
    for (const auto& child : children) pids.insert(child.pid);
    if (pids != lastPIDs_) {
        log("Dock session client PIDs: " + pidList(pids));
        lastPIDs_ = pids;
    }

    const double now = services_.now();
    if (std::any_of(children.begin(), children.end(), [](const DockChild& c) { return c.hasWindow; })) {
        closeRuntimeProgress();
        completeLaunch("Wine window ready");
    } else if (startupBegan_ && now - *startupBegan_ >= kReadinessLimit) {
        completeLaunch("60s readiness limit reached; client still tracked");
    }

    if (!startupComplete_ || !children.empty() || !updaterExit_) {
        if (startupComplete_ &&
            std::any_of(children.begin(), children.end(), [this](const DockChild& c) { return countsAsClient(c); }))
            lifetime_.sawClient = true;
        lifetime_.emptySince.reset();
        return;
    }
    if (!lifetime_.emptySince) lifetime_.emptySince = now;
    const double grace = lifetime_.sawClient ? kGraceAfterClient : kGraceWithoutClient;
    if (now - *lifetime_.emptySince < grace) return;

    if (macUpdater_) {
        ClientRun* run = launcher_.get();
        auto end = macUpdater_->sessionEnded([run] { return run && run->stopIdlePrefixAfterClientExit(); },
                                             [this] { allowTermination_ = true; });
        if (end != MacUpdater::SessionEnd::endNormally) return;
    }
    endSession();
}

void DockApplicationDelegate::endSession() {
    timer_.reset();
    completeLaunch("client session ended");
    if (updaterExit_ && *updaterExit_ != 0) {
        closeRuntimeProgress();
        shell_.alert(ApplicationShell::AlertStyle::warning, "更新器退出（" + std::to_string(*updaterExit_) + "）",
                     "客户端没有继续运行。请查看启动日志。", {"好"});
    }
    if (launcher_) {
        launcher_->stopIdlePrefixAfterClientExit();
        log("all session clients exited; native Dock owner exits");
    }
    allowTermination_ = true;
    shell_.terminate();
}

void DockApplicationDelegate::showClient() {
    if (shell_.runtimeWindowShown()) {
        shell_.raiseRuntimeWindow();
        return;
    }
    if (fileDialogs_ && fileDialogs_->panelShown()) return;
    if (!launcher_) return;
    for (const auto& child : launcher_->children()) {
        if (!child.gui || !shell_.hasApplication(child.pid)) continue;
        launcher_->restoreWindows(child);
        bool accepted = shell_.activate(child.pid);
        log("Dock activation forwarded to pid=" + std::to_string(child.pid) + ", accepted=" + (accepted ? "true" : "false"));
        return;
    }
}

bool DockApplicationDelegate::shouldHandleReopen() {
    showClient();
    return false;
}

void DockApplicationDelegate::didBecomeActive() {
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    activation_ = main_.after(kActivationDelay, [weak] {
        auto self = weak.lock();
        if (!self) return;
        if (self->macUpdater_ && self->macUpdater_->isBusy()) return;
        self->showClient();
    });
}

void DockApplicationDelegate::didFinishLaunching() {
    log("native launch completed; system bundle icon retained");
    if (macUpdater_ && macUpdater_->controller) macUpdater_->controller->start();
}

void DockApplicationDelegate::showUpdateReadyNotice() {
    if (allowTermination_) return;
    shell_.alert(ApplicationShell::AlertStyle::informational, "更新已准备好",
                 "请在交易客户端中保存并正常退出。全部客户端进程退出后，将安装 Mac 版本更新并重新打开。", {"知道了"});
}

DockApplicationDelegate::TerminateReply DockApplicationDelegate::shouldTerminate() {
    if (macUpdater_ && macUpdater_->isInstalling) {
        bool ready = startupComplete_ && updaterExit_ && launcher_ && launcher_->hasSession() &&
                     launcher_->children().empty() && launcher_->stopIdlePrefixAfterClientExit();
        return ready ? TerminateReply::now : TerminateReply::cancel;
    }
    if (allowTermination_) return TerminateReply::now;

    std::vector<DockChild> children = launcher_ ? launcher_->children() : std::vector<DockChild>{};
    std::vector<DockChild> windowed;
    for (const auto& child : children)
        if (child.gui && shell_.hasApplication(child.pid)) windowed.push_back(child);
    if (windowed.empty()) {
        bool updaterGone = !updater_ || !updater_->isRunning();
        if (!(startupComplete_ && children.empty() && updaterGone)) {
            shell_.alert(ApplicationShell::AlertStyle::warning, "客户端正在初始化或更新",
                         "请等待窗口出现后正常退出，避免中断更新。", {"好"});
            return TerminateReply::cancel;
        }
        return startupComplete_ && updaterExit_ ? TerminateReply::now : TerminateReply::cancel;
    }
    for (const auto& child : windowed) {
        bool accepted = shell_.requestQuit(child.pid);
        log("Dock quit forwarded to pid=" + std::to_string(child.pid) + ", accepted=" + (accepted ? "true" : "false"));
    }
    return TerminateReply::cancel;
}

void DockApplicationDelegate::willTerminate() {
    closeRuntimeProgress();
    timer_.reset();
    if (fileDialogs_) fileDialogs_->stop();
    if (launcher_) launcher_->cleanupSession();
}

}  // namespace qelvan
