#include "core/launcher.h"

#include <cstdio>
#include <future>

#include "base/launcher_error.h"
#include "core/wine_environment_additions.h"
#include "platform/clock.h"
#include "platform/user_directories.h"

namespace qelvan {

namespace fs = std::filesystem;

namespace {

// The home directory only hides itself in logged arguments; without one nothing is hidden.
fs::path homeOrNothing(const Environment& environment) {
    try {
        return homeDirectory(environment);
    } catch (const Error&) {
        return {};
    }
}

}  // namespace

Launcher::Launcher(LaunchConfiguration configuration, const HostServices& services)
    : configuration_(std::move(configuration)) {
    services.requireComplete();
    const LaunchConfiguration& c = configuration_;
    FileSystem& files = *services.files;
    if (!files.exists(c.seedB)) throw LauncherError::missingResource("B");
    if (!files.exists(c.engineRoot)) throw LauncherError::missingResource("WineEngine");

    log_ = std::make_unique<LogWriter>(files, c.logDirectory, currentTime(), services.processes->ownPID());
    EngineTools engine = ToolRunner::findEngineTools(files, c.engineRoot);
    Environment wine = c.wineEnvironment(engine.binDirectory);
    // Choosing the locale waits for a helper program or two: they run while the display and its
    // fonts are looked up. Joined below, or by the future's end on a throw; without a thread to
    // be had it runs at get() instead.
    std::future<WineLocale> locale = std::async(std::launch::async | std::launch::deferred, [&c, &wine, &files, &services] {
        return WineLocale::choose(c.resources, wine, files, *services.localeProbe);
    });
    Bootstrap::HostDisplay display = Bootstrap::HostDisplay::of(services);

    if (c.switches.nativeDiskSerial) log_->line("native physical disk serial bridge bundled; CPU query unchanged");
    WineEnvironmentAdditions::apply(wine, locale.get(),
                                    {c.resources, c.environment, display.chineseFamily, *services.fonts, files}, *log_);
    log_->line("Wine library search isolated: bundled rpaths; global DYLD library paths cleared");
    if (!c.trimmedLoaders.empty()) log_->line("disabled Wine add-on loaders: " + c.trimmedLoaderList());

    tools_ = std::make_unique<ToolRunner>(std::move(engine), std::move(wine), *log_, files,
                                          homeOrNothing(c.environment));
    bootstrap_ = std::make_unique<Bootstrap>(c, *tools_, *log_, services, std::move(display));
    client_ = std::make_unique<ClientStart>(c, *tools_, *bootstrap_, *log_, services);
}

Launcher::~Launcher() = default;

int runBootstrapOnly(const std::function<LaunchConfiguration()>& configure, const HostServices& services) {
    try {
        Launcher launcher(configure(), services);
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

}  // namespace qelvan
