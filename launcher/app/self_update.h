#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "platform/bundle_swap.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/https_client.h"
#include "platform/info_dictionary.h"
#include "session/mac_updater.h"
#include "session/main_thread.h"

namespace qelvan {

// What the application gives its update framework.
struct SelfUpdateContext {
    MainThread* mainThread = nullptr;
    // The process's platform services it works with.
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<HttpsClient> https;
    std::shared_ptr<BundleSwap> swap;
    // The running bundle (its real path) and its information dictionary.
    std::filesystem::path bundle;
    InfoDictionary info;
    // The launcher's own environment: the certificate store's variables, and what the new
    // launcher starts with after an install.
    Environment environment;
    // The window's icon.
    std::filesystem::path icon;
    // A line in the launch log.
    std::function<void(const std::string&)> note;
    // The application's own termination.
    std::function<void()> terminate;
};

// The factory MacUpdater::configured calls: the self-update framework over the given https
// client, files and bundle swap, with the Qt update window.
MacUpdater::FrameworkFactory selfUpdateFramework(SelfUpdateContext context);

}  // namespace qelvan
