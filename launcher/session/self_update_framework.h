#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/bundle_swap.h"
#include "platform/file_system.h"
#include "platform/https_client.h"
#include "session/mac_updater.h"
#include "session/main_thread.h"
#include "session/release_feed.h"
#include "session/update_window.h"

namespace qelvan {

// The update framework under MacUpdater. It checks the https feed right after the launch and
// every 24 hours (and when the user asks, with its window); offers a newer release in its
// window; downloads it into a staging directory beside the bundle, checks its length and its
// Ed25519 signature before anything is unpacked, and hands it to the MacUpdater (will-install,
// then postpone-relaunch with the install callback). The install unpacks it beside the bundle,
// exchanges the two bundles with one rename, arranges the relaunch for when this process has
// exited and asks the application to terminate. Whatever fails on the way removes the staging
// directory, is reported in the window and ends the attempt (abort). Every session ends within
// the transfers' limits. Used on the main thread; blocking work goes to the main thread's
// background and its results come back posted.
class SelfUpdateFramework final : public UpdateFramework {
public:
    struct Services {
        MainThread* mainThread = nullptr;
        std::shared_ptr<HttpsClient> https;
        std::shared_ptr<FileSystem> files;
        std::shared_ptr<BundleSwap> swap;
        // Makes the window when it is first needed; its buttons' actions come back through the
        // function given.
        std::function<std::unique_ptr<UpdateWindow>(std::function<void(UpdateWindow::Action)>)> makeWindow;
        // A line in the launch log.
        std::function<void(const std::string&)> note;
        // The application's own termination (its quit rules and clean-up hold).
        std::function<void()> terminate;
        // Starts the launcher at this path once this process has exited (throws on failure).
        std::function<void(const std::filesystem::path&)> relaunch;
    };
    struct Settings {
        // The running bundle's real path, its display name and version.
        std::filesystem::path bundle;
        std::string displayName = "QelvanStudio";
        std::string version = "0";
        https::Limits feedLimits{30, 60, 120, 1 << 20};
        // The archive's byte limit is its length in the feed.
        https::Limits archiveLimits{30, 60, 3600, 0};
        double checkInterval = 24 * 60 * 60;
    };

    SelfUpdateFramework(MacUpdater& updater, MacUpdater::Configuration configuration, Services services,
                        Settings settings);
    ~SelfUpdateFramework() override;

    void start() override;
    void checkForUpdates() override;
    bool sessionInProgress() const override;
    bool windowShown() const override { return window_ && window_->isShown(); }

    enum class Phase { idle, checking, downloading, readyToInstall, installing, installed };
    Phase phase() const { return phase_; }
    // "." + the bundle's name + ".update", beside the bundle.
    std::filesystem::path stagingDirectory() const;
    // The name of the one directory an archive holds.
    static constexpr const char* kArchiveTopLevel = "QelvanStudio.app";

private:
    struct Outcome;
    void check(bool userInitiated);
    void checked(const Outcome& outcome);
    void install();
    void downloaded(const Outcome& outcome);
    void installNow();
    void installed(const Outcome& outcome);
    void act(UpdateWindow::Action action);
    void fail(const std::string& what, const Error& error);
    void show(const UpdateWindow::Content& content);
    UpdateWindow::Content current() const;
    UpdateWindow::Content downloading(std::uint64_t received) const;
    void note(const std::string& line) const;

    MacUpdater& updater_;
    MacUpdater::Configuration configuration_;
    Services services_;
    Settings settings_;
    // Work posted back from the background does nothing once this is gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::shared_ptr<std::atomic<bool>> cancel_ = std::make_shared<std::atomic<bool>>(false);
    bool started_ = false;
    Phase phase_ = Phase::idle;
    bool userInitiated_ = false;
    std::optional<ReleaseItem> offer_;
    std::filesystem::path archive_;
    std::uint64_t received_ = 0;
    std::unique_ptr<UpdateWindow> window_;
    std::unique_ptr<MainThread::Timer> schedule_;
    std::unique_ptr<MainThread::Timer> terminationRetry_;
};

}  // namespace qelvan
