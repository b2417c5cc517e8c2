/*
 * Carries the application from start-up to termination: it checks the runtime, starts or adopts
 * the client, follows its processes on a timer and decides whether a request to quit is granted.
 * Blocking work goes to the background and posts its outcome to the main thread, where the state
 * is changed. Those posts hold weak pointers and do nothing once the delegate is gone. The usual
 * path is beginStartup, checkRuntime, startWine, a refresh per tick and endSession; errors leave
 * it through failStartup. allowTermination_ says whether quitting is free at the moment or must
 * wait for the clients.
 */
#include "session/dock_application_delegate.h"

#include <algorithm>

#include "host/file_dialog_exchange.h"

namespace qelvan {

namespace {

using Status = RosettaSupport::Status;

constexpr double kRefreshInterval = 0.2;
// Until the launch completes the session is looked at more often: the client's window ends the
// launch (and the desktop's start-up feedback) as soon as it is there rather than up to a whole
// interval later. A few seconds of this cost next to nothing; the slower pace then saves the
// wake-ups of a session that runs for hours.
constexpr double kLaunchRefreshInterval = 0.05;
constexpr double kActivationDelay = 0.1;

}  // namespace

// The object has to be owned by a shared_ptr from the start, because the callbacks get their weak
// pointers from weak_from_this.
std::shared_ptr<DockApplicationDelegate> DockApplicationDelegate::make(Services services) {
    return std::shared_ptr<DockApplicationDelegate>(new DockApplicationDelegate(std::move(services)));
}

// shell_ and main_ are references taken through services_, so services_ must be initialized before
// them and what they refer to must outlive the delegate.
DockApplicationDelegate::DockApplicationDelegate(Services services)
    : services_(std::move(services)),
      shell_(*services_.shell),
      main_(*services_.mainThread),
      displayName_(displayName(services_.info)) {}

DockApplicationDelegate::~DockApplicationDelegate() {
    // The host's panel belongs to the shell, which may go first.
    if (fileDialogs_) fileDialogs_->stop();
}

std::string DockApplicationDelegate::displayName(const InfoDictionary& info) {
    return info.string("CFBundleDisplayName").value_or("QelvanStudio");
}

// Lines logged before the launcher exists are dropped, since the log belongs to it.
void DockApplicationDelegate::log(const std::string& line) {
    if (launcher_) launcher_->log(line);
}

// Can be called from every path that ends the launch: after the launch has completed, a further
// call neither logs nor signals again.
void DockApplicationDelegate::completeLaunch(const std::string& reason) {
    if (shell_.launchCompleted()) return;
    log("completing native launch: " + reason);
    shell_.setLaunchReady();
}

// The updater and the offer are made before the check starts, because its answer uses offer_ and
// builds a menu that depends on macUpdater_.
void DockApplicationDelegate::beginStartup() {
    if (startupBegan_) return;
    startupBegan_ = true;
    lifetime_.startReadinessTiming(services_.now());
    macUpdater_ = MacUpdater::configured(services_.info, services_.updateFramework);
    if (macUpdater_) {
        std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
        macUpdater_->onWaitingForClient = [weak] {
            if (auto self = weak.lock()) self->showUpdateReadyNotice();
        };
    }
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    RuntimeOffer::Hooks hooks;
    hooks.log = [weak](const std::string& line) {
        if (auto self = weak.lock()) self->log(line);
    };
    hooks.completeLaunch = [weak](const std::string& reason) {
        if (auto self = weak.lock()) self->completeLaunch(reason);
    };
    hooks.ready = [weak] {
        if (auto self = weak.lock()) self->startWine();
    };
    hooks.fail = [weak](const Error& error) {
        if (auto self = weak.lock()) self->failStartup(error);
    };
    offer_ = RuntimeOffer::make(shell_, main_, services_.runtimeProbe, services_.installRuntime, displayName_,
                                std::move(hooks));
    // The check runs while the launcher is made (its fonts, locale and engine): its answer is
    // taken on the main thread once both are there.
    if (services_.runtimeCheck) checkRuntime();
    // If this fails, failStartup sets startupFailed_, and the answer of a check still running is
    // then ignored when it arrives.
    try {
        launcher_ = services_.makeLauncher();
    } catch (const Error& error) {
        failStartup(error);
        return;
    }
    // Until startWine clears this there is no client to protect, so the user can quit freely
    // during the check or the offer.
    allowTermination_ = true;
}

void DockApplicationDelegate::buildMenuOnce() {
    if (menuBuilt_) return;
    menuBuilt_ = true;
    shell_.buildMenu(displayName_, macUpdater_ != nullptr);
}

// The common end of every start-up error. The failed flag is set and the timer dropped before the
// modal alert, so neither a tick nor a late runtime answer can carry on with the start while the
// alert is up.
void DockApplicationDelegate::failStartup(const Error& error) {
    buildMenuOnce();
    closeRuntimeProgress();
    startupFailed_ = true;
    timer_.reset();
    completeLaunch("startup failed");
    // Signalling readiness only lets the pre-launch loop end; when the launch is still incomplete,
    // it is finished here so that the alert appears in a launched application.
    if (!shell_.launchCompleted()) shell_.finishLaunching();
    log("startup failed: " + error.description());
    std::string informative = error.description();
    if (launcher_) informative += "\n\n日志：" + launcher_->logPath().string();
    shell_.alert(ApplicationShell::AlertStyle::critical, displayName_ + " 无法启动", informative, {"好"});
    // Must come before terminate, or shouldTerminate could treat the request as a quit during
    // initialization and cancel it.
    allowTermination_ = true;
    shell_.terminate();
}

void DockApplicationDelegate::checkRuntime() {
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    MainThread* main = &main_;
    // The check may block, so it runs in the background with its own copy of the function. main is
    // a plain pointer there and must outlive the work.
    main_.background([weak, main, check = services_.runtimeCheck] {
        Status status = check();
        main->post([weak, status] {
            auto self = weak.lock();
            if (!self || self->startupFailed_) return;
            // Only a missing installation leads to the offer, which needs the menu first; any
            // status other than that and ready ends the start-up with an error.
            switch (status.kind) {
            case Status::Kind::ready:
                self->log("Intel runtime execution check passed");
                self->startWine();
                break;
            case Status::Kind::installationRequired:
                self->buildMenuOnce();
                self->offer_->offer();
                break;
            default:
                self->failStartup(RosettaSupport::runtimeError(status));
            }
        });
    });
}

void DockApplicationDelegate::openRosettaInstaller() {
    if (offer_) offer_->openInstaller();
}

void DockApplicationDelegate::closeRuntimeProgress() {
    if (offer_) offer_->close();
}

// Closing the window is a request to quit, not just to hide it. The window itself stays until the
// termination is granted and willTerminate closes it.
bool DockApplicationDelegate::runtimeWindowShouldClose() {
    shell_.terminate();
    return false;
}

// The log hook and the timer hold plain pointers, so the launcher must outlive the host, and the
// host must outlive its timer.
void DockApplicationDelegate::startFileDialogs(const std::filesystem::path& directory) {
    ClientRun* run = launcher_.get();
    fileDialogs_ = std::make_unique<FileDialogHost>(
        directory, [run](const std::string& line) { run->log(line); }, *services_.files, shell_.fileDialogPanel(),
        services_.wallClock);
    FileDialogHost* host = fileDialogs_.get();
    fileDialogTimer_ = main_.every(FileDialogExchange::pollIntervalSeconds, [host] { host->tick(); });
}

void DockApplicationDelegate::startWine() {
    // Both the runtime check and the offer's ready hook lead here; the flag lets only the first of
    // them start a client.
    if (!launcher_ || wineStarted_) return;
    wineStarted_ = true;
    if (offer_) offer_->clientStarting();
    allowTermination_ = false;
    // Timing starts again so that time spent on the offer does not count: if that took 50 s, the
    // client still gets its full 60 s to show a window.
    lifetime_.startReadinessTiming(services_.now());
    std::filesystem::path directory;
    try {
        directory = launcher_->enableDockIntegration();
    } catch (const Error& error) {
        failStartup(error);
        return;
    }
    if (launcher_->configuration().switches.fileDialogs) startFileDialogs(directory);
    log("Dock owner ready; Wine child Dock items are proxied by the native app");
    // Ticks begin before the client is up. They cannot end the session yet, because
    // startupComplete_ is still false.
    refreshEvery(shell_.launchCompleted() ? kRefreshInterval : kLaunchRefreshInterval);
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();

    // The bootstrap blocks for seconds: background work, results back on the main thread.
    MainThread* main = &main_;
    // A shared copy keeps the launcher alive for the background work even if the delegate goes
    // first.
    std::shared_ptr<ClientRun> run = launcher_;
    main_.background([weak, main, run] {
        // The exit status and the process handle arrive in separate posts and set separate
        // members, so an updater that exits at once loses neither.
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
            // A client left running by a launcher that is gone is followed instead of started a
            // second time beside it.
            if (std::shared_ptr<AdoptedClient> adopted = run->adoptLeftoverClient()) {
                // An adopted client has no updater of ours: updater_ and updaterExit_ stay unset,
                // and the processes are followed through adopted_ alone.
                main->post([weak, adopted] {
                    auto self = weak.lock();
                    if (!self) return;
                    self->adopted_ = adopted;
                    self->startupComplete_ = true;
                });
                return;
            }
            std::shared_ptr<WatchedProcess> process = run->startClient(onExit);
            main->post([weak, process] {
                auto self = weak.lock();
                if (!self) return;
                self->updater_ = process;
                // Set only once the client start has returned. From here on an empty session can
                // count as ended, and a quit can be granted.
                self->startupComplete_ = true;
            });
        } catch (const Error& error) {
            main->post([weak, error] {
                if (auto self = weak.lock()) self->failStartup(error);
            });
        }
    });
    // The toolkit's share of the tray (its first widgets, fonts and icon) is made while the
    // bootstrap runs, not before it.
    buildMenuOnce();
}

// The new timer takes the old one's place in timer_, so one refresh timer is kept whatever the
// pace.
void DockApplicationDelegate::refreshEvery(double seconds) {
    refreshInterval_ = seconds;
    std::weak_ptr<DockApplicationDelegate> weak = weak_from_this();
    timer_ = main_.every(seconds, [weak] {
        if (auto self = weak.lock()) self->refresh();
    });
}

// One tick of the session: collect the children, let lifetime_ judge them, then act on the
// reading. A failed start-up stops here, since failStartup already handles the end.
void DockApplicationDelegate::refresh() {
    if (startupFailed_) return;
    std::vector<DockChild> children = sessionChildren();
    ClientLifetime::Reading reading =
        lifetime_.observe(children, services_.now(), startupComplete_, updaterDone(), updaterPID());
    if (reading.changedChildren) log(*reading.changedChildren);
    if (reading.windowReady) {
        closeRuntimeProgress();
        completeLaunch("Wine window ready");
    } else if (reading.readinessLimitReached) {
        completeLaunch("60s readiness limit reached; client still tracked");
    }
    if (!reading.over) {
        // Moves from the 0.05 s pace to 0.2 s once the launch is complete. Comparing with the
        // stored interval keeps later ticks from making a new timer each time; the exact
        // comparison works because the value is a copy of the constant.
        if (shell_.launchCompleted() && refreshInterval_ != kRefreshInterval) refreshEvery(kRefreshInterval);
        return;
    }

    if (macUpdater_) {
        ClientRun* run = launcher_.get();
        auto end = macUpdater_->sessionEnded([run] { return run && run->stopIdlePrefixAfterClientExit(); },
                                             [this] { allowTermination_ = true; });
        // Any other answer leaves the timer running, so the next tick asks again for as long as
        // the session reads as over.
        if (end != MacUpdater::SessionEnd::endNormally) return;
    }
    endSession();
}

void DockApplicationDelegate::endSession() {
    // The prefix's stop below can take seconds; a start meanwhile must not be handed to a
    // launcher that will never show it anything.
    if (services_.stopAcceptingReopen) services_.stopAcceptingReopen();
    // The timer goes before the alert and the prefix stop, so no tick can enter endSession a
    // second time.
    timer_.reset();
    completeLaunch("client session ended");
    // Only a reported non-zero status brings the alert. An updater that ended with 0, or an
    // adopted client without one, ends quietly.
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

// The bridged children come first, then the adopted ones. This joined list is what both the
// refresh and the quit decision look at, so an adopted client keeps the session alive like any
// other.
std::vector<DockChild> DockApplicationDelegate::sessionChildren() {
    std::vector<DockChild> children = launcher_ ? launcher_->children() : std::vector<DockChild>{};
    if (adopted_) {
        std::vector<DockChild> more = adopted_->children();
        children.insert(children.end(), more.begin(), more.end());
    }
    return children;
}

// Brings forward whatever the user should see now, in order: the runtime window, an open file
// panel, which is left as it is, then the client.
void DockApplicationDelegate::showClient() {
    if (shell_.runtimeWindowShown()) {
        shell_.raiseRuntimeWindow();
        return;
    }
    if (fileDialogs_ && fileDialogs_->panel()) return;
    if (!launcher_) return;
    // Returns true once a child has been tried, even if the desktop refused the activation. The
    // loops below therefore stop at the first eligible child, which for the session is the most
    // recently active one.
    auto forward = [this](const DockChild& child, bool bridged) {
        if (!child.gui || !services_.applications->isApplication(child.pid)) return false;
        // An adopted process's bridge no longer reads requests; activating its windows
        // de-iconifies them too.
        if (bridged) launcher_->restoreWindows(child);
        bool accepted = services_.windows->activate(child.pid);
        log("Dock activation forwarded to pid=" + std::to_string(child.pid) + ", accepted=" + (accepted ? "true" : "false"));
        return true;
    };
    for (const auto& child : launcher_->children())
        if (forward(child, true)) return;
    // Reached only when no child of the session itself could be tried.
    if (adopted_)
        for (const auto& child : adopted_->children())
            if (forward(child, false)) return;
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
        // Asked when the delay ends, not when the activation came, so an updater that became busy
        // in between still keeps the client from being raised over it.
        if (self->macUpdater_ && self->macUpdater_->isBusy()) return;
        self->showClient();
    });
}

void DockApplicationDelegate::didFinishLaunching() {
    log("native launch completed; system bundle icon retained");
    // The updater's controller may be absent, so both pointers are tested.
    if (macUpdater_ && macUpdater_->controller) macUpdater_->controller->start();
}

void DockApplicationDelegate::checkForUpdates() {
    if (macUpdater_) macUpdater_->checkForUpdates();
}

void DockApplicationDelegate::showUpdateReadyNotice() {
    // With termination already allowed there is no client the user would have to close, so the
    // notice would be pointless.
    if (allowTermination_) return;
    shell_.alert(ApplicationShell::AlertStyle::informational, "更新已准备好",
                 "请在交易客户端中保存并正常退出。全部客户端进程退出后，将安装 Mac 版本更新并重新打开。", {"知道了"});
}

// Decides on a request to quit. An update being installed has its own strict conditions, granted
// permission comes next, and otherwise the clients decide: open ones are asked to close, and the
// request is cancelled for now.
DockApplicationDelegate::TerminateReply DockApplicationDelegate::shouldTerminate() {
    if (macUpdater_ && macUpdater_->isInstalling) {
        // The prefix stop is last because it has an effect: short-circuiting keeps it from running
        // unless start-up is complete, the updater is done and the session exists without
        // children.
        bool ready = startupComplete_ && updaterDone() && launcher_ && launcher_->hasSession() &&
                     sessionChildren().empty() && launcher_->stopIdlePrefixAfterClientExit();
        return ready ? TerminateReply::now : TerminateReply::cancel;
    }
    if (allowTermination_) return TerminateReply::now;

    std::vector<DockChild> children = sessionChildren();
    std::vector<DockChild> windowed;
    // Only children with a GUI that the desktop knows as applications can be asked to close their
    // windows.
    for (const auto& child : children)
        if (child.gui && services_.applications->isApplication(child.pid)) windowed.push_back(child);
    if (windowed.empty()) {
        bool updaterGone = !updater_ || !updater_->isRunning();
        // No window to close, yet something is still at work: the client start has not returned, a
        // child without a window remains, or the updater is running. The user is told to wait.
        if (!(startupComplete_ && children.empty() && updaterGone)) {
            shell_.alert(ApplicationShell::AlertStyle::warning, "客户端正在初始化或更新",
                         "请等待窗口出现后正常退出，避免中断更新。", {"好"});
            return TerminateReply::cancel;
        }
        return startupComplete_ && updaterDone() ? TerminateReply::now : TerminateReply::cancel;
    }
    for (const auto& child : windowed) {
        bool accepted = services_.windows->closeWindows(child.pid);
        log("Dock quit forwarded to pid=" + std::to_string(child.pid) + ", accepted=" + (accepted ? "true" : "false"));
    }
    // The clients may still ask their user to save, so the launcher stays. Once they have all
    // exited, refresh reaches endSession, which asks for termination again with permission
    // granted.
    return TerminateReply::cancel;
}

void DockApplicationDelegate::willTerminate() {
    // displayLost calls this directly, so a normal termination afterwards must find the clean-up
    // already done.
    if (cleanedUp_) return;
    cleanedUp_ = true;
    if (services_.stopAcceptingReopen) services_.stopAcceptingReopen();
    closeRuntimeProgress();
    // Both timers go before the file dialogs and the session they work on are taken down.
    timer_.reset();
    fileDialogTimer_.reset();
    if (fileDialogs_) fileDialogs_->stop();
    if (launcher_) {
        launcher_->cleanupSession();
        // The clients were not followed out: once the session is gone their bridges give them
        // back to the desktop; the prefix's server goes when nothing but Wine's idle helpers
        // is left.
        if (stopPrefixAtEnd_ && wineStarted_) launcher_->stopIdlePrefixAfterClientExit();
    }
}

// The first request goes through the rules and may be cancelled: with a client window open, it
// only forwards the close. A second request from the desktop then ends the run without asking.
void DockApplicationDelegate::desktopEnding() {
    if (desktopEnding_) {
        log("termination requested again by the desktop; ending without asking");
        endWithoutAsking();
        return;
    }
    desktopEnding_ = true;
    log("termination requested by the desktop");
    shell_.terminate();
}

void DockApplicationDelegate::endWithoutAsking() {
    // Set before the shell is called, because willTerminate reads it to decide whether to stop the
    // prefix as well.
    stopPrefixAtEnd_ = true;
    shell_.terminateWithoutAsking();
}

void DockApplicationDelegate::displayLost() {
    log("the display is gone; cleaning up without asking");
    stopPrefixAtEnd_ = true;
    // Runs the clean-up directly instead of asking the shell to terminate, so no alert is
    // attempted on a display that is gone.
    willTerminate();
}

}  // namespace qelvan
