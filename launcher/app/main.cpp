/*
 * Restores child signal handling before anything else, builds the platform services, then runs
 * headless if any argument is exactly --bootstrap-only, otherwise the desktop application.
 */
#include <cstring>

#include "app/dock_application.h"
#include "app/platform_services.h"
#include "core/launcher.h"

int main(int argc, char** argv) {
    qelvan::restoreDefaultChildSignal();
    qelvan::PlatformServices services = qelvan::PlatformServices::make(qelvan::currentEnvironment());
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--bootstrap-only") == 0)
            return qelvan::runBootstrapOnly([&services] { return services.configuration(); }, services.host());
    return qelvan::DockApplication::run(argc, argv, services);
}
