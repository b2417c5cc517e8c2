/*
 * Looks for a newer release in a feed, downloads and verifies its archive, and exchanges the
 * installed bundle for the new one once the application allows it. `phase_` drives everything: it
 * goes from idle through checking back to idle, then through downloading, readyToInstall and
 * installing to installed, and a failure returns it to idle. Each long step runs in the background
 * on copied values and posts an Outcome to the main thread, where the state changes and the window
 * is updated. An offer found by a check is what install() acts on.
 */
#include "session/self_update_framework.h"

#include <cstdio>

#include "platform/archive_unpacker.h"
#include "platform/ed25519.h"
#include "platform/info_dictionary.h"
#include "platform/mapped_file.h"
#include "session/bundle_version.h"
#include "session/update_error.h"

namespace qelvan {

namespace fs = std::filesystem;
using Action = UpdateWindow::Action;
using Content = UpdateWindow::Content;

namespace {

// Below 1 MiB whole KB, above it MB with one decimal, both counted in steps of 1024: 524288 gives
// "512 KB" and 1572864 gives "1.5 MB".
std::string megabytes(std::uint64_t bytes) {
    char text[32];
    if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.0f KB", static_cast<double>(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

// Cancelling surfaces as one failure of the https domain. It must stay unwrapped on its way to the
// main thread, where it is told from real failures by this test.
bool isCancellation(const Error& error) {
    return error.is(domains::https, static_cast<int>(https::Failure::cancelled));
}

// Removes the staging directory when it is there; what cannot be removed is reported.
std::optional<Error> removeStaging(FileSystem& files, const fs::path& staging) {
    // The error is returned and not thrown because this runs while another error is being handled,
    // which must remain the one reported.
    try {
        if (files.kindOf(staging)) files.removeItem(staging);
        return std::nullopt;
    } catch (const Error& error) {
        return error;
    }
}

}  // namespace

// What a piece of background work hands back to the main thread.
struct SelfUpdateFramework::Outcome {
    // Absent means that the work succeeded.
    std::optional<Error> error;
    std::vector<ReleaseItem> items;
    bool removedLeftover = false;
    // Kept apart from `error`: leftovers that cannot be removed are logged but do not make the
    // work fail.
    std::optional<Error> cleanupError;
    fs::path archive;
    std::uint64_t length = 0;
    // Filled by the installation only: the program inside the exchanged bundle, for the relaunch.
    fs::path executable;
};

SelfUpdateFramework::SelfUpdateFramework(MacUpdater& updater, MacUpdater::Configuration configuration,
                                         Services services, Settings settings)
    : updater_(updater),
      configuration_(std::move(configuration)),
      services_(std::move(services)),
      settings_(std::move(settings)) {}

SelfUpdateFramework::~SelfUpdateFramework() {
    // A transfer still running ends at once; its result is posted into nothing.
    cancel_->store(true);
}

fs::path SelfUpdateFramework::stagingDirectory() const {
    // A hidden sibling of the bundle: /Applications/A.app is staged in
    // /Applications/.A.app.update. This is why the parent directory has to be writable too.
    return settings_.bundle.parent_path() / ("." + settings_.bundle.filename().string() + ".update");
}

bool SelfUpdateFramework::sessionInProgress() const {
    // readyToInstall is left out: nothing runs then, the verified archive only waits for
    // installNow().
    return phase_ == Phase::checking || phase_ == Phase::downloading || phase_ == Phase::installing ||
           phase_ == Phase::installed;
}

void SelfUpdateFramework::note(const std::string& line) const {
    if (services_.note) services_.note(line);
}

void SelfUpdateFramework::start() {
    // A second call would otherwise check again and replace the schedule.
    if (started_) return;
    started_ = true;
    note("self-update started: bundle version " + settings_.version + "; feed " + configuration_.feedURL);
    check(false);
    std::weak_ptr<int> alive = alive_;
    schedule_ = services_.mainThread->every(settings_.checkInterval, [this, alive] {
        if (alive.lock()) check(false);
    });
}

void SelfUpdateFramework::checkForUpdates() { check(true); }

void SelfUpdateFramework::check(bool userInitiated) {
    // A scheduled check that meets a running session passes silently.
    if (phase_ != Phase::idle) {
        // One session at a time; the user sees the one under way.
        if (userInitiated) show(current());
        return;
    }
    phase_ = Phase::checking;
    userInitiated_ = userInitiated;
    note(std::string("self-update check (") + (userInitiated ? "user-initiated" : "scheduled") + ")");
    if (userInitiated) show(current());
    // Each session gets its own flag, so a cancellation left over from an earlier one cannot end
    // this one.
    cancel_ = std::make_shared<std::atomic<bool>>(false);

    MainThread* main = services_.mainThread;
    // `this` is only passed through the background work and used in the posted function, after the
    // token has shown that the object still exists. Since that runs on the main thread, where the
    // object belongs, it cannot vanish in between.
    std::weak_ptr<int> alive = alive_;
    services_.mainThread->background([this, main, alive, files = services_.files, https = services_.https,
                                      cancel = cancel_, staging = stagingDirectory(), url = configuration_.feedURL,
                                      limits = settings_.feedLimits] {
        auto outcome = std::make_shared<Outcome>();
        // Nothing of ours is staged while no session runs: what is there was left by an earlier
        // run (the bundle an install replaced, or an attempt cut short).
        try {
            // A failure here is noted in the outcome and the feed is fetched regardless.
            if (files->kindOf(staging)) {
                files->removeItem(staging);
                outcome->removedLeftover = true;
            }
        } catch (const Error& error) {
            outcome->cleanupError = error;
        }
        try {
            outcome->items = ReleaseFeed::parse(https->fetch(url, limits, *cancel));
        } catch (const Error& error) {
            // Only transfer failures are wrapped as a failed check; parse errors already say what
            // is wrong, and a cancellation has to stay recognisable.
            const bool transfer = error.domain() == domains::https && !isCancellation(error);
            outcome->error = transfer ? UpdateError::checkFailed(error) : error;
        }
        main->post([this, alive, outcome] {
            if (alive.lock()) checked(*outcome);
        });
    });
}

void SelfUpdateFramework::checked(const Outcome& outcome) {
    // Set before anything is shown, because current() picks its content by phase and only an idle
    // phase shows the offer.
    phase_ = Phase::idle;
    if (outcome.removedLeftover) note("self-update removed " + stagingDirectory().string() + " left by an earlier update");
    if (outcome.cleanupError)
        note("self-update could not remove " + stagingDirectory().string() + ": " + outcome.cleanupError->debugDescription());
    if (outcome.error) {
        if (isCancellation(*outcome.error)) {
            note("self-update check cancelled");
            if (window_) window_->dismiss();
            return;
        }
        note("self-update check failed: " + outcome.error->debugDescription());
        // Failures of scheduled checks go to the log only. An offer from an earlier check is kept.
        if (userInitiated_) fail("检查更新失败", *outcome.error);
        return;
    }
    // Needs at least one item, which holds because parsing refuses an empty list. The reference
    // points into the outcome, so the offer below is a copy.
    const ReleaseItem& newest = ReleaseFeed::newest(outcome.items);
    // With 1.9 installed, a feed's 1.10 is offered; with 1.10 installed, the same feed clears the
    // offer.
    if (BundleVersion::compare(newest.version, settings_.version) > 0) {
        offer_ = newest;
        note("self-update found version " + newest.version + " (bundle version " + settings_.version + ")");
        show(current());
        return;
    }
    // Without this an offer from an earlier check could still be installed although the feed no
    // longer has anything newer.
    offer_.reset();
    note("self-update: version " + settings_.version + " is up to date (feed's newest " + newest.version + ")");
    if (!userInitiated_) return;
    Content content;
    content.heading = "已是最新版本";
    content.details = settings_.displayName + " " + settings_.version + " 是目前的最新版本。";
    content.buttons = {{"好", Action::close}};
    show(content);
}

void SelfUpdateFramework::install() {
    // A second press during the download ends here, since the phase is no longer idle.
    if (phase_ != Phase::idle || !offer_) return;
    phase_ = Phase::downloading;
    received_ = 0;
    // Copied for the background thread. The offer itself cannot change until the phase is idle
    // again, because check() returns early, so the later steps may read its version.
    const ReleaseItem item = *offer_;
    note("self-update downloading version " + item.version + " (" + std::to_string(item.length) + " bytes) from " +
         item.url);
    show(current());
    cancel_ = std::make_shared<std::atomic<bool>>(false);

    https::Limits limits = settings_.archiveLimits;
    // The announced length is also the upper limit, so a longer transfer is cut off instead of
    // filling the disk.
    limits.maxBytes = item.length;
    MainThread* main = services_.mainThread;
    std::weak_ptr<int> alive = alive_;
    services_.mainThread->background([this, main, alive, item, limits, files = services_.files,
                                      https = services_.https, swap = services_.swap, cancel = cancel_,
                                      staging = stagingDirectory(), bundle = settings_.bundle,
                                      name = settings_.displayName, key = configuration_.publicKey] {
        auto outcome = std::make_shared<Outcome>();
        try {
            // Before a byte is fetched: a bundle that cannot be replaced is not downloaded for.
            for (const fs::path& directory : {bundle.parent_path(), bundle})
                if (!swap->isWritable(directory)) throw UpdateError::bundleNotWritable(name, directory.string());
            try {
                // Whatever an earlier attempt left is cleared first, so the directory starts
                // empty, and mode 0700 keeps other users out of it.
                if (files->kindOf(staging)) files->removeItem(staging);
                files->createDirectory(staging, 0700);
            } catch (const Error& error) {
                throw UpdateError::stagingFailed(error);
            }
            outcome->archive = staging / ("QelvanStudio-" + item.version + ".tar.xz");
            std::uint64_t posted = 0;
            // One percent of the archive but at least 64 KiB, to keep the main thread's queue
            // short: 100 MiB is reported about 100 times, while for 1 MiB one percent would be
            // 10485 bytes, so 65536 is used and there are about 16 reports.
            const std::uint64_t step = std::max<std::uint64_t>(item.length / 100, 64 * 1024);
            // For 100000 bytes the step is 65536: 65536 is reported, then 100000 only because it
            // is the full length, and a repeated call with 100000 is dropped since it was already
            // posted. `posted` is captured by reference and lives until the download has returned.
            auto progress = [&posted, step, main, alive, this, length = item.length](std::uint64_t received,
                                                                                     std::uint64_t) {
                // Every step, and the last bytes however small the archive.
                if (received < posted + step && !(received == length && received != posted)) return;
                posted = received;
                main->post([this, alive, received] {
                    // A report can arrive after the phase has moved on and must not put the
                    // progress display back.
                    if (!alive.lock() || phase_ != Phase::downloading) return;
                    received_ = received;
                    if (window_) window_->refresh(current());
                });
            };
            try {
                outcome->length = https->download(item.url, outcome->archive, limits, progress, *cancel);
            } catch (const Error& error) {
                // Over the limit means longer than announced, so it is reported as a wrong length
                // and not as a failed transfer.
                if (error.is(domains::https, static_cast<int>(https::Failure::tooLarge)))
                    throw UpdateError::wrongLengthLonger(item.length);
                if (error.domain() == domains::https && !isCancellation(error)) throw UpdateError::downloadFailed(error);
                // Cancellations and errors from outside the transfer pass on unchanged.
                throw;
            }
            // Catches the archive that is too short.
            if (outcome->length != item.length) throw UpdateError::wrongLength(item.length, outcome->length);
            // The whole archive, as it lies on disk, before anything of it is unpacked.
            MappedFile bytes = MappedFile::open(outcome->archive);
            const auto signature = MacUpdater::decodeBase64(item.ed25519).value_or(std::vector<unsigned char>{});
            // The key comes from the configuration and not from the feed, so a feed cannot supply
            // a signature together with a key of its own.
            if (!ed25519::verify(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()),
                                 bytes.bytes(),
                                 std::string_view(reinterpret_cast<const char*>(signature.data()), signature.size())))
                throw UpdateError::badSignature();
        } catch (const Error& error) {
            outcome->error = error;
            // The mapping was local to the try block and is already released here, before its file
            // is removed.
            outcome->cleanupError = removeStaging(*files, staging);
        }
        main->post([this, alive, outcome] {
            if (alive.lock()) downloaded(*outcome);
        });
    });
}

void SelfUpdateFramework::downloaded(const Outcome& outcome) {
    if (outcome.cleanupError)
        note("self-update could not remove " + stagingDirectory().string() + ": " + outcome.cleanupError->debugDescription());
    if (outcome.error) {
        phase_ = Phase::idle;
        if (isCancellation(*outcome.error)) {
            note("self-update download cancelled; staging directory removed");
            // The user asked for this end, so the window goes without an error text.
            if (window_) window_->dismiss();
        } else {
            note("self-update refused the download of version " + offer_->version + ": " +
                 outcome.error->debugDescription());
            fail("下载更新失败", *outcome.error);
        }
        // Reached for cancellations as well as failures, so the updater hears of every download
        // that leads to no installation.
        updater_.abort();
        return;
    }
    // Must be set before postponeRelaunch() below, whose handler may run inside that call:
    // installNow() returns unless it finds this phase.
    phase_ = Phase::readyToInstall;
    archive_ = outcome.archive;
    note("self-update archive of version " + offer_->version + " verified (" + std::to_string(outcome.length) +
         " bytes, Ed25519 signature valid); installation postponed until the client session ends");
    // Updated only while visible, so a window the user has closed does not come back.
    if (window_ && window_->isShown()) window_->present(current());
    updater_.willInstall();
    std::weak_ptr<int> alive = alive_;
    // The application may call the handler before this returns (its refresh runs inside the
    // notice it shows): nothing may follow that assumes the phase.
    updater_.postponeRelaunch([this, alive] {
        if (alive.lock()) installNow();
    });
}

void SelfUpdateFramework::installNow() {
    // Makes a repeated call of the handler harmless, as the first one has already moved the phase
    // on.
    if (phase_ != Phase::readyToInstall) return;
    phase_ = Phase::installing;
    const ReleaseItem item = *offer_;
    note("self-update installing version " + item.version);
    if (window_ && window_->isShown()) window_->present(current());

    MainThread* main = services_.mainThread;
    std::weak_ptr<int> alive = alive_;
    services_.mainThread->background([this, main, alive, item, files = services_.files, swap = services_.swap,
                                      archive = archive_, staging = stagingDirectory(), bundle = settings_.bundle,
                                      name = settings_.displayName] {
        auto outcome = std::make_shared<Outcome>();
        try {
            // A directory of its own keeps the unpacked tree apart from the archive, which lies
            // directly in the staging directory.
            const fs::path unpacked = staging / "unpacked";
            const fs::path fresh = unpacked / kArchiveTopLevel;
            try {
                files->createDirectory(unpacked, 0700);
                archives::unpackTarXz(archive, files->resolvedPath(unpacked), kArchiveTopLevel);
            } catch (const Error& error) {
                throw UpdateError::unpackFailed(error);
            }
            InfoDictionary info;
            try {
                // A missing file and an unreadable one end in the same error.
                info = InfoDictionary::parse(files->readFile(fresh / "Contents/Info.plist"));
            } catch (const Error&) {
                throw UpdateError::wrongBundle("缺少有效的 Info.plist");
            }
            // The feed is not signed, the archive is: the bundle must be the release the feed
            // named, so an older signed archive cannot be passed off as a newer release.
            const std::string version = BundleVersion::of(info);
            // Must be equal, not merely high enough: for a feed item 1.10 both a bundle 1.9 and a
            // bundle 1.11 are refused.
            if (BundleVersion::compare(version, item.version) != 0)
                throw UpdateError::wrongBundle("版本为 " + version + "，应为 " + item.version);
            const std::string executable = info.string("CFBundleExecutable").value_or("QelvanStudioLauncher");
            const fs::path program = fresh / "Contents/MacOS" / executable;
            // The name comes from the bundle and is appended to a path, so it has to be one plain
            // component: "../x" contains a slash and is refused, and "." and ".." are named
            // explicitly.
            if (executable.empty() || executable.find('/') != std::string::npos || executable == "." ||
                executable == ".." || files->kindOf(program) != files::FileKind::regular ||
                !files->isExecutableFile(program))
                throw UpdateError::wrongBundle("缺少可执行文件 " + executable);
            // No longer needed once unpacked; otherwise it would lie beside the replaced bundle
            // until the next check.
            files->removeFile(archive);
            // Checked again because a whole client session may lie between the download and this
            // point, and permissions may have changed.
            for (const fs::path& directory : {bundle.parent_path(), bundle})
                if (!swap->isWritable(directory)) throw UpdateError::bundleNotWritable(name, directory.string());
            try {
                // From here on the new bundle is in place and `fresh` holds the old one. A later
                // step that throws an Error would be reported as a failed installation although
                // the exchange has happened, so nothing that can fail that way belongs after it.
                swap->exchange(fresh, bundle);
            } catch (const Error& error) {
                throw UpdateError::installFailed(error);
            }
            // The replaced bundle stays in the staging directory, where the new launcher's
            // first check removes it.
            outcome->executable = bundle / "Contents/MacOS" / executable;
        } catch (const Error& error) {
            outcome->error = error;
            outcome->cleanupError = removeStaging(*files, staging);
        }
        main->post([this, alive, outcome] {
            if (alive.lock()) installed(*outcome);
        });
    });
}

void SelfUpdateFramework::installed(const Outcome& outcome) {
    if (outcome.cleanupError)
        note("self-update could not remove " + stagingDirectory().string() + ": " + outcome.cleanupError->debugDescription());
    if (outcome.error) {
        // Back to idle with the offer kept, so a later install() would download the archive
        // afresh.
        phase_ = Phase::idle;
        note("self-update install failed: " + outcome.error->debugDescription());
        fail("安装更新失败", *outcome.error);
        updater_.abort();
        return;
    }
    // The last phase: as it never returns to idle, no further check or download starts in this
    // process.
    phase_ = Phase::installed;
    note("self-update installed version " + offer_->version + " at " + settings_.bundle.string() +
         "; the new launcher starts once this one has exited");
    try {
        // Arranged before termination is requested, since this process may not live past that. A
        // failure is only logged: the new version is installed, and the old one should end in
        // either case.
        if (services_.relaunch) services_.relaunch(outcome.executable);
    } catch (const Error& error) {
        note("self-update could not arrange the relaunch: " + error.debugDescription());
    }
    services_.terminate();
    // The application may refuse this request (a client was started again); it is asked again
    // until it ends.
    std::weak_ptr<int> alive = alive_;
    terminationRetry_ = services_.mainThread->every(1.0, [this, alive] {
        if (alive.lock()) services_.terminate();
    });
}

void SelfUpdateFramework::act(Action action) {
    switch (action) {
    case Action::install:
        install();
        break;
    case Action::cancel:
        // Only raises the flag. The phase changes when the background work notices it and posts
        // its outcome, so until then the session still counts as running.
        if (phase_ == Phase::checking || phase_ == Phase::downloading) cancel_->store(true);
        break;
    case Action::close:
        // Closing the window leaves the phase and the offer alone; a download or a waiting
        // installation goes on.
        if (window_) window_->dismiss();
        break;
    }
}

void SelfUpdateFramework::fail(const std::string& what, const Error& error) {
    Content content;
    content.heading = what;
    // The user gets the description, while the callers put the more detailed debug text into the
    // log.
    content.details = error.description();
    content.buttons = {{"好", Action::close}};
    show(content);
}

void SelfUpdateFramework::show(const Content& content) {
    // Created on first use and then reused, so scheduled checks that find nothing never create a
    // window.
    if (!window_) {
        std::weak_ptr<int> alive = alive_;
        window_ = services_.makeWindow([this, alive](Action action) {
            if (alive.lock()) act(action);
        });
    }
    window_->present(content);
}

// Needs the offer to be set, which install() has made sure of before this phase begins.
Content SelfUpdateFramework::downloading(std::uint64_t received) const {
    Content content;
    content.heading = "正在下载 " + settings_.displayName + " " + offer_->version + "…";
    content.details = "已下载 " + megabytes(received) + "，共 " + megabytes(offer_->length);
    content.progress = UpdateWindow::Progress::bytes;
    content.received = received;
    content.total = offer_->length;
    content.buttons = {{"取消", Action::cancel}};
    return content;
}

// Builds the window's content from the phase, the offer and the bytes received, changing nothing,
// so it can be called at any time to bring a window up to date.
Content SelfUpdateFramework::current() const {
    Content content;
    switch (phase_) {
    case Phase::checking:
        content.heading = "正在检查更新…";
        content.progress = UpdateWindow::Progress::busy;
        content.buttons = {{"取消", Action::cancel}};
        break;
    case Phase::idle:
        // Idle without an offer has nothing to tell and gives empty content; callers that show
        // something then build their own.
        if (!offer_) break;
        content.heading = settings_.displayName + " " + offer_->version + " 现已推出";
        content.details = "你现在使用的是 " + settings_.version +
                          " 版本。要下载并安装新版本吗？安装会等全部客户端进程退出后进行，之后 " +
                          settings_.displayName + " 会自动重新打开。";
        if (!offer_->notes.empty()) content.notes = offer_->notes;
        content.buttons = {{"安装更新", Action::install}, {"以后再说", Action::close}};
        break;
    case Phase::downloading:
        return downloading(received_);
    case Phase::readyToInstall:
        content.heading = "更新已准备好";
        content.details = settings_.displayName + " " + offer_->version +
                          " 已下载并通过验证。全部客户端进程退出后，将安装更新并重新打开。";
        content.buttons = {{"好", Action::close}};
        break;
    case Phase::installing:
    // Both phases share one text and have no buttons, since the exchange can no longer be
    // cancelled and the application is about to end.
    case Phase::installed:
        content.heading = "正在安装更新…";
        content.details = "安装完成后，" + settings_.displayName + " 会自动重新打开。";
        content.progress = UpdateWindow::Progress::busy;
        break;
    }
    return content;
}

}  // namespace qelvan
