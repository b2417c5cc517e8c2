/*
 * Sets up self-update from the information dictionary and holds a finished update back until the
 * client session is over. configured() checks the feed and key before it asks the factory for a
 * framework. From then on the framework's callbacks set `installHandler` and `isInstalling`, and
 * sessionEnded(), called repeatedly, reads them to choose between waiting, installing and ending.
 */
#include "session/mac_updater.h"

#include <cctype>

namespace qelvan {

std::optional<std::vector<unsigned char>> MacUpdater::decodeBase64(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    for (size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        int padding = 0;
        // Padding counts only at the end of the last group. Any other '=' reaches value(), gives
        // -1 and refuses the text.
        if (last && text[at + 3] == '=') padding = text[at + 2] == '=' ? 2 : 1;
        std::uint32_t group = 0;
        for (size_t i = 0; i < 4; ++i) {
            int v = i >= 4 - static_cast<size_t>(padding) ? 0 : value(text[at + i]);
            if (v < 0) return std::nullopt;
            group = (group << 6) | static_cast<std::uint32_t>(v);
        }
        // "TWE=" gives 19, 22, 4 and 0, packed as 0x4D6100; with one padding sign only 0x4D and
        // 0x61 are kept: "Ma".
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<unsigned char>(group));
    }
    return bytes;
}

bool MacUpdater::isHTTPSURL(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme) || text.size() == scheme.size()) return false;
    // What a URL parser refuses: spaces, controls and characters outside ASCII.
    for (unsigned char c : text)
        if (c <= ' ' || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' ||
            c == '{' || c == '|' || c == '}')
            return false;
    return true;
}

std::unique_ptr<MacUpdater> MacUpdater::configured(const InfoDictionary& info, const FrameworkFactory& makeFramework) {
    auto feed = info.string(kFeedURLKey);
    if (!feed || !isHTTPSURL(*feed)) return nullptr;
    auto key = info.string(kPublicKeyKey);
    if (!key) return nullptr;
    auto decoded = decodeBase64(*key);
    if (!decoded || decoded->size() != 32) return nullptr;
    auto updater = std::make_unique<MacUpdater>();
    // The configuration is a temporary, so the factory must copy what it keeps.
    updater->controller = makeFramework(*updater, Configuration{*feed, *decoded});
    return updater;
}

bool MacUpdater::postponeRelaunch(std::function<void()> install) {
    installHandler = std::move(install);
    isInstalling = true;
    // Called after both members are set, so a callback that asks isBusy() gets true.
    if (onWaitingForClient) onWaitingForClient();
    return true;
}

void MacUpdater::abort() {
    isInstalling = false;
    installHandler = nullptr;
}

bool MacUpdater::isBusy() const {
    return (controller && (controller->sessionInProgress() || controller->windowShown())) || installHandler != nullptr ||
           isInstalling;
}

MacUpdater::SessionEnd MacUpdater::sessionEnded(const std::function<bool()>& stopIdlePrefix,
                                                const std::function<void()>& beforeInstall) {
    if (installHandler) {
        // A failed stop leaves the handler in place for the next call.
        if (!stopIdlePrefix()) return SessionEnd::wait;
        auto install = std::move(installHandler);
        installHandler = nullptr;
        if (beforeInstall) beforeInstall();
        install();
        return SessionEnd::installing;
    }
    // Must follow the handler branch: postponeRelaunch() sets `isInstalling`, so testing it first
    // would keep a held install waiting for ever.
    if ((controller && controller->sessionInProgress()) || isInstalling) return SessionEnd::wait;
    return SessionEnd::endNormally;
}

}  // namespace qelvan
