/*
 * Leads the user from a missing runtime to a started client. offer() asks, shows the runtime
 * window, starts the monitor and then the installer; from there the installer's end and the
 * monitor's answers arrive separately on the main thread. Only the monitor decides that the
 * runtime is ready: a finished installer merely triggers an early check. Callbacks hold the offer
 * weakly, so they come to nothing once it is gone.
 */
#include "session/runtime_offer.h"

namespace qelvan {

namespace {

// Seconds, counted from the latest pass through openInstaller().
constexpr double kInstallerHelpDelay = 45.0;

const char* const kWaitingHeading = "正在等待 Rosetta 安装…";
const char* const kInstallerDetails =
    "请在 macOS 安装窗口中完成授权和安装。下载进度以系统窗口为准；安装完成后，本软件会自动继续，无需再次点击。";
const char* const kHelpDetails =
    "仍在等待 Rosetta 就绪，安装完成后会自动继续。若系统窗口仍在下载，请继续等待；若窗口已关闭或已取消，可重新打开安装窗口。";
const char* const kInconclusiveDetails =
    "暂时无法确认运行环境是否就绪，正在继续检查。若系统安装窗口已关闭，可重新打开安装窗口，或退出后重试。";

}  // namespace

std::shared_ptr<RuntimeOffer> RuntimeOffer::make(ApplicationShell& shell, MainThread& mainThread,
                                                 RosettaInstallationMonitor::Probe probe, Installer installer,
                                                 std::string displayName, Hooks hooks) {
    return std::shared_ptr<RuntimeOffer>(new RuntimeOffer(shell, mainThread, std::move(probe), std::move(installer),
                                                          std::move(displayName), std::move(hooks)));
}

RuntimeOffer::RuntimeOffer(ApplicationShell& shell, MainThread& mainThread, RosettaInstallationMonitor::Probe probe,
                           Installer installer, std::string displayName, Hooks hooks)
    : shell_(shell),
      main_(mainThread),
      probe_(std::move(probe)),
      installer_(std::move(installer)),
      displayName_(std::move(displayName)),
      hooks_(std::move(hooks)) {}

// The flag is shared with the background work, which may outlive this object, so it can still be
// read there after the offer is destroyed.
RuntimeOffer::~RuntimeOffer() { *cancelled_ = true; }

void RuntimeOffer::offer() {
    hooks_.completeLaunch("runtime installation required");
    if (!shell_.launchCompleted()) shell_.finishLaunching();
    shell_.activateSelf();
    hooks_.log("Intel runtime unavailable; offering Apple's Rosetta installation UI");
    int answer = shell_.alert(ApplicationShell::AlertStyle::warning, "运行前需要安装 Rosetta",
                              displayName_ +
                                  " 需要 Apple 提供的 Rosetta 兼容组件。升级 macOS 后可能需要重新安装。\n\n"
                                  "请保持联网，点击“安装并继续”，按照接下来的 macOS 提示操作。安装完成后会继续启动软件。",
                              {"安装并继续", "退出"});
    // The answer is the index of the button: 0 installs, and anything else quits.
    if (answer != 0) {
        shell_.terminate();
        return;
    }
    shell_.showRuntimeWindow(kWaitingHeading, kInstallerDetails);
    shell_.setRuntimeRetryVisible(false);
    // The offer owns the monitor, so a strong pointer in the monitor's callback would form a cycle
    // and neither would ever be freed.
    std::weak_ptr<RuntimeOffer> weak = weak_from_this();
    if (monitor_) monitor_->stop();
    monitor_ = RosettaInstallationMonitor::make(main_, probe_, [weak](const Status& status) {
        if (auto self = weak.lock()) self->status(status);
    });
    // Has to precede openInstaller(), which returns at once unless the monitor is running.
    monitor_->start();
    openInstaller();
}

void RuntimeOffer::openInstaller() {
    if (clientStarting_ || !monitor_ || !monitor_->isRunning()) return;
    shell_.setRuntimeRetryVisible(false);
    shell_.setRuntimeDetails(kInstallerDetails);
    std::weak_ptr<RuntimeOffer> weak = weak_from_this();
    // Takes the place of an earlier timer, so after a retry the 45 seconds start again.
    helpTimer_ = main_.after(kInstallerHelpDelay, [weak] {
        auto self = weak.lock();
        if (!self || !self->monitor_ || !self->monitor_->isRunning()) return;
        self->shell_.setRuntimeDetails(kHelpDetails);
        self->shell_.setRuntimeRetryVisible(true);
    });
    // Tested only after the window was reset: a retry during a running installation brings back
    // the first text and a fresh help delay, but no second installer.
    if (installerRunning_) {
        hooks_.log("Runtime helper still running; not started again");
        return;
    }
    installerRunning_ = true;
    MainThread* main = &main_;
    // The work gets its own copies of the installer and of the flag's pointer and never touches
    // the offer, which may be destroyed while the installer blocks.
    main_.background([weak, main, installer = installer_, cancelled = cancelled_] {
        std::optional<std::string> error = installer(*cancelled);
        main->post([weak, error] {
            auto self = weak.lock();
            if (!self) return;
            self->installerRunning_ = false;
            if (error) self->hooks_.log("Runtime helper launch: " + *error);
            // Checks now instead of waiting for the next tick, after an error too, since the
            // runtime may be there all the same. It does nothing while a probe is out.
            if (self->monitor_) self->monitor_->poll();
        });
    });
}

void RuntimeOffer::status(const Status& status) {
    switch (status.kind) {
    case Status::Kind::unsupportedSystem:
        hooks_.fail(RosettaSupport::runtimeError(status));
        break;
    case Status::Kind::installationRequired:
        break;
    case Status::Kind::failure:
        // The monitor keeps running here, so the retry button appears without waiting for the help
        // delay and a later answer can still be `ready`.
        shell_.setRuntimeDetails(kInconclusiveDetails);
        shell_.setRuntimeRetryVisible(true);
        break;
    case Status::Kind::ready:
        hooks_.log("Rosetta installation detected; continuing startup");
        // Otherwise the help text could still be due while the client starts.
        helpTimer_.reset();
        shell_.setRuntimeHeading("Rosetta 已就绪，正在启动…");
        shell_.setRuntimeDetails("运行环境已准备好，正在打开" + displayName_ + "。请稍候。");
        shell_.setRuntimeRetryVisible(false);
        // Comes last, so that whatever the start does to the window follows these texts.
        hooks_.ready();
        break;
    }
}

void RuntimeOffer::clientStarting() {
    // Stays set for the rest of this object's life, so openInstaller() refuses from here on.
    clientStarting_ = true;
    if (monitor_) monitor_->stop();
}

// Does not cancel a running installer, which only the destructor does; its result then finds no
// monitor to poll.
void RuntimeOffer::close() {
    if (monitor_) monitor_->stop();
    monitor_.reset();
    helpTimer_.reset();
    if (shell_.runtimeWindowShown()) shell_.closeRuntimeWindow();
}

}  // namespace qelvan
