/*
 * Fills a struct of service pointers and callables from objects built on the first call and kept
 * until the process ends. The struct owns none of them: it borrows the addresses of the statics,
 * so the copies that different tests hold share the same underlying services.
 */
#include "support/host_services.h"

#include "compat/bios_serial_bridge.h"
#include "platform/fontconfig_catalogue.h"
#include "platform/system_version.h"
#include "support/test_support.h"

namespace qelvan::testing {

HostServices hostServices() {
    static const std::unique_ptr<ProcessTable> processes = makeProcessTable();
    static const std::unique_ptr<ProcessControl> control = makeProcessControl();
    static const std::unique_ptr<RunningApplications> applications = makeRunningApplications(std::nullopt);
    static const FontconfigCatalogue fonts{testFontconfigFile()};
    static const std::unique_ptr<LocaleProbe> localeProbe = makeLocaleProbe();
    // A fresh struct on each call, so replacing an entry in one copy leaves later callers with the
    // defaults.
    HostServices services;
    services.files = &hostFiles();
    services.fonts = &fonts;
    services.mainDisplayMode = [] { return std::optional<DisplayModeSize>(); };
    services.processes = processes.get();
    services.control = control.get();
    services.applications = applications.get();
    services.systemMajorVersion = systemMajorVersion;
    services.engineConstants = &EngineModuleConstants::compiled();
    services.platformSerial = [] { return BIOSSerialBridge::nativeSerial(); };
    services.localeProbe = localeProbe.get();
    return services;
}

}  // namespace qelvan::testing
