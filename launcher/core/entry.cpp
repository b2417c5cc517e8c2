#include "core/entry.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/launcher.h"
#include "core/rosetta_support.h"
#include "platform/bundle.h"
#include "platform/fontconfig_catalogue.h"

namespace qelvan {

namespace {

int bootstrapOnlyMode() {
    try {
        Environment environment = currentEnvironment();
        FontconfigCatalogue fonts;
        HostServices services;
        services.fonts = &fonts;
        services.mainDisplayMode = [&environment] { return mainDisplayMode(environment); };
        services.systemMajorVersion = RosettaSupport::systemMajorVersion;
        Launcher launcher(Bundle::main(), environment, services);
        launcher.bootstrapOnly();
        return 0;
    } catch (const Error& error) {
        std::string line = "QelvanStudio Launcher: " + error.description() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    } catch (const std::exception& error) {
        std::string line = std::string("QelvanStudio Launcher: ") + error.what() + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        return 1;
    }
}

}  // namespace

int runEntry(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--bootstrap-only") == 0) return bootstrapOnlyMode();
    std::fputs("QelvanStudio Launcher: 应用程序模式尚未构建，请使用 --bootstrap-only。\n", stderr);
    return 1;
}

}  // namespace qelvan
