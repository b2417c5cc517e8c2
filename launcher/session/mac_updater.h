#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/info_dictionary.h"

namespace qelvan {

// The software-update framework underneath self-update: it fetches the signed feed, shows its
// own windows, installs the new bundle and relaunches it, calling back the MacUpdater that
// created it.
class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    // Starts the updater (once the application has finished launching).
    virtual void start() = 0;
    // The user-initiated check for updates.
    virtual void checkForUpdates() = 0;
    // An update session (a check, a download, an install) is under way.
    virtual bool sessionInProgress() const = 0;
    // The framework's own window is on the screen (an offer waiting for the user's answer).
    virtual bool windowShown() const { return false; }
};

// The launcher's side of self-update: whether it is configured at all, and the rules that hold
// the framework's install-and-relaunch back while a client runs. Used on the main thread only.
class MacUpdater {
public:
    // The information-dictionary keys of the feed (an https URL) and of the feed's Ed25519
    // public key (32 bytes in standard Base64).
    static constexpr const char* kFeedURLKey = "QelvanStudioUpdateFeedURL";
    static constexpr const char* kPublicKeyKey = "QelvanStudioUpdatePublicKey";

    struct Configuration {
        std::string feedURL;
        std::vector<unsigned char> publicKey;
    };
    // Makes the framework for a configuration, with the updater as the one it calls back.
    using FrameworkFactory = std::function<std::unique_ptr<UpdateFramework>(MacUpdater&, const Configuration&)>;

    // A ready updater, or none when the feed is not an https URL or the key is not 32 bytes of
    // Base64: then the launcher runs without self-update and says nothing.
    static std::unique_ptr<MacUpdater> configured(const InfoDictionary& info, const FrameworkFactory& makeFramework);
    // Standard Base64 with padding and nothing ignored; absent for anything else.
    static std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);
    // A URL whose scheme is exactly "https" and that has something after "https://".
    static bool isHTTPSURL(std::string_view text);

    // The menu command.
    void checkForUpdates() { controller->checkForUpdates(); }

    // The framework's callbacks.
    void willInstall() { isInstalling = true; }
    // Holds `install` (dropping an earlier one uncalled) until no client runs; always postpones.
    bool postponeRelaunch(std::function<void()> install);
    void abort();

    // Update activity that keeps an activation from bringing the client forward; the
    // framework's window counts too, so that clicking it does not hand the focus to the client.
    bool isBusy() const;

    // What the end of the client session means for the update.
    enum class SessionEnd {
        wait,         // an update still needs the launcher: the refresh loop asks again later
        endNormally,  // nothing pending: the launcher ends as usual
        installing,   // the held install was handed to the framework, which relaunches
    };
    // With an install held: `stopIdlePrefix` and, only when it succeeded, `beforeInstall` (the
    // launcher allows its termination) and the install handler, taken out first so that it runs
    // once. Otherwise wait while a session or an installation is under way.
    SessionEnd sessionEnded(const std::function<bool()>& stopIdlePrefix, const std::function<void()>& beforeInstall = {});

    std::function<void()> installHandler;
    bool isInstalling = false;
    std::function<void()> onWaitingForClient;
    std::unique_ptr<UpdateFramework> controller;
};

// The framework of a build that ships none: it never starts a session.
class NoUpdateFramework final : public UpdateFramework {
public:
    void start() override {}
    void checkForUpdates() override {}
    bool sessionInProgress() const override { return false; }
};

}  // namespace qelvan
