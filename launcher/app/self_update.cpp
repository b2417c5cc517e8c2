/*
 * Connects the application's services to the self-update framework. selfUpdateFramework() returns
 * a factory that holds its own copy of the context, and each call of the factory builds fresh
 * services and settings and moves them into a new framework. The Qt window and the relaunch are
 * passed as callbacks, so the framework creates them when it needs them.
 */
#include "app/self_update.h"

#include "app/qt_update_window.h"
#include "platform/bundle_swap.h"
#include "platform/file_system.h"
#include "platform/https_client.h"
#include "platform/relaunch.h"
#include "session/bundle_version.h"
#include "session/dock_application_delegate.h"
#include "session/self_update_framework.h"

namespace qelvan {

MacUpdater::FrameworkFactory selfUpdateFramework(SelfUpdateContext context) {
    // The context is captured by value because the factory is called after this function has
    // returned. Its raw mainThread pointer is copied too, so that object must outlive the
    // frameworks made here.
    return [context](MacUpdater& updater, const MacUpdater::Configuration& configuration) {
        SelfUpdateFramework::Services services;
        services.mainThread = context.mainThread;
        services.https = context.https;
        services.files = context.files;
        services.swap = context.swap;
        // Captures the icon path alone, so the window maker does not depend on the factory's
        // context staying alive.
        services.makeWindow = [icon = context.icon](std::function<void(UpdateWindow::Action)> act) {
            return std::make_unique<QtUpdateWindow>(icon, std::move(act));
        };
        services.note = context.note;
        services.terminate = context.terminate;
        services.relaunch = [environment = context.environment](const std::filesystem::path& executable) {
            ChildProcessOptions options;
            options.executable = executable;
            // Works on the copy in `options`; the captured environment keeps its entries for a
            // further call.
            options.environment = environment;
            // The desktop's start-up token was this launch's, spent when it finished launching.
            options.environment.erase("DESKTOP_STARTUP_ID");
            relaunchAfterExit(options);
        };
        SelfUpdateFramework::Settings settings;
        settings.bundle = context.bundle;
        // The name and the version are worked out from the same information dictionary when the
        // factory runs, not when it is made.
        settings.displayName = DockApplicationDelegate::displayName(context.info);
        settings.version = BundleVersion::of(context.info);
        return std::make_unique<SelfUpdateFramework>(updater, configuration, std::move(services), std::move(settings));
    };
}

}  // namespace qelvan
