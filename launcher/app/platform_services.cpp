/*
 * Builds the services of one process and hands them on in two forms. make() fills the struct from
 * the environment, host() lends its services out as plain pointers and callbacks, and
 * configuration() combines a bundle with the stored environment. The struct stays the owner
 * throughout, so it has to outlive each HostServices taken from it.
 */
#include "app/platform_services.h"

#include "compat/bios_serial_bridge.h"
#include "compat/engine_module_constants.h"
#include "platform/bundle.h"
#include "platform/fontconfig_catalogue.h"
#include "platform/main_display.h"
#include "platform/system_version.h"
#include "platform/user_directories.h"

namespace qelvan {

PlatformServices PlatformServices::make(Environment environment) {
    PlatformServices services;
    std::optional<std::string> display;
    // An empty DISPLAY counts as unset. The value is copied out, so it stays usable after the
    // environment is moved below.
    if (auto it = environment.find("DISPLAY"); it != environment.end() && !it->second.empty()) display = it->second;
    // The desktop's start-up feedback is this process's alone to end: neither Qt's first window
    // (the tray icon) nor any Wine process may take it over.
    services.startup = takeStartupNotification(display);
    // Erased before the move, so the stored environment that configuration() and the display
    // lookup use never carries the id.
    environment.erase("DESKTOP_STARTUP_ID");
    services.environment = std::move(environment);
    services.files = makeFileSystem();
    services.fonts = std::make_unique<FontconfigCatalogue>();
    services.processes = makeProcessTable();
    services.control = makeProcessControl();
    services.applications = makeRunningApplications(display);
    services.windows = makeApplicationWindows(display);
    services.focus = makeWindowFocus(display);
    services.localeProbe = makeLocaleProbe();
    // Reads the stored environment, since the parameter has been moved from by now.
    services.https = makeHttpsClient(services.environment);
    services.bundleSwap = makeBundleSwap();
    return services;
}

HostServices PlatformServices::host() const {
    HostServices host;
    host.files = files.get();
    host.fonts = fonts.get();
    // The callback captures its own copy of the environment, unlike the borrowed pointers around
    // it.
    host.mainDisplayMode = [environment = environment] { return mainDisplayMode(environment); };
    host.processes = processes.get();
    host.control = control.get();
    host.applications = applications.get();
    host.systemMajorVersion = systemMajorVersion;
    host.engineConstants = &EngineModuleConstants::compiled();
    host.platformSerial = [] { return BIOSSerialBridge::nativeSerial(); };
    host.localeProbe = localeProbe.get();
    return host;
}

LaunchConfiguration PlatformServices::configuration(const Bundle& bundle) const {
    return LaunchConfiguration::make(bundle, environment, userLibraryDirectory(environment));
}

LaunchConfiguration PlatformServices::configuration() const { return configuration(Bundle::main()); }

}  // namespace qelvan
