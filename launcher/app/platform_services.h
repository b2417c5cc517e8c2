#pragma once

#include <memory>

#include "core/host_services.h"
#include "core/launch_configuration.h"
#include "platform/application_windows.h"
#include "platform/bundle.h"
#include "platform/bundle_swap.h"
#include "platform/child_process.h"
#include "platform/file_system.h"
#include "platform/font_catalogue.h"
#include "platform/https_client.h"
#include "platform/locale_probe.h"
#include "platform/process_control.h"
#include "platform/process_table.h"
#include "platform/running_applications.h"
#include "platform/startup_notification.h"
#include "platform/window_focus.h"

namespace qelvan {

// Every platform service of one launcher process, each made once here and passed down to
// whoever works with it: the composition root of both modes. The desktop ones talk to the
// display the launcher's environment names.
struct PlatformServices {
    Environment environment;
    // Shared with the work of self-update, which holds what it uses.
    std::shared_ptr<FileSystem> files;
    std::unique_ptr<FontCatalogue> fonts;
    std::unique_ptr<ProcessTable> processes;
    std::unique_ptr<ProcessControl> control;
    std::unique_ptr<RunningApplications> applications;
    std::unique_ptr<ApplicationWindows> windows;
    std::unique_ptr<WindowFocus> focus;
    std::unique_ptr<LocaleProbe> localeProbe;
    std::shared_ptr<HttpsClient> https;
    std::shared_ptr<BundleSwap> bundleSwap;
    // Completed when the application has finished launching.
    std::unique_ptr<StartupNotification> startup;

    static PlatformServices make(Environment environment);

    // The services as the launcher takes them.
    HostServices host() const;
    // The run's configuration from `bundle`, the environment and the user's library directory
    // (created when missing). Throws what stops it: no home, the configuration's own errors.
    LaunchConfiguration configuration(const Bundle& bundle) const;
    // The same for the running bundle; a malformed Info.plist stops it too.
    LaunchConfiguration configuration() const;
};

}  // namespace qelvan
