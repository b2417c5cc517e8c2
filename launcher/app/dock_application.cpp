#include "app/dock_application.h"

#include <QApplication>
#include <QEventLoop>
#include <QLibraryInfo>
#include <QLocale>
#include <QTimer>
#include <QTranslator>

#include <chrono>
#include <cstdio>
#include <optional>

#include "app/qt_application_shell.h"
#include "app/qt_main_thread.h"
#include "app/reopen_channel.h"
#include "app/self_update.h"
#include "session/client_run.h"
#include "session/dock_application_delegate.h"
#include "core/launcher.h"
#include "session/mac_updater.h"
#include "session/rosetta_installation_monitor.h"
#include "core/rosetta_support.h"
#include "platform/bundle.h"
#include "platform/child_process.h"
#include "platform/system_version.h"
#include "platform/user_directories.h"

namespace qelvan {

namespace {

namespace fs = std::filesystem;

constexpr int kPreLaunchSliceMs = 50;

// The support directory the launcher will use, worked out the launcher's way without making
// one; absent when the configuration is invalid (the launcher then fails start-up itself).
std::optional<fs::path> supportDirectory(const Bundle& bundle, const Environment& environment) {
    try {
        std::string subpath =
            Launcher::bundleRelativeSubpath(bundle.info, "QelvanStudioSupportSubpath", "QelvanStudio/TestVerX64");
        return (userLibraryDirectory(environment) / "Application Support" / subpath).lexically_normal();
    } catch (const Error&) {
        return std::nullopt;
    }
}

void loadChineseTranslations(QApplication& application) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qtbase holds every text the widgets show (the file dialog's, the message boxes').
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), directory))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

}  // namespace

int DockApplication::run(int argc, char** argv) {
    const Environment environment = currentEnvironment();
    // Qt would abort the process without a display; say what is missing instead.
    if (environment.count("DISPLAY") == 0 && environment.count("WAYLAND_DISPLAY") == 0 &&
        environment.count("QT_QPA_PLATFORM") == 0) {
        std::fputs("QelvanStudio Launcher: 没有可用的图形显示（未设置 DISPLAY），无法以应用程序方式运行。\n", stderr);
        return 1;
    }
    QApplication application(argc, argv);
    // The tray icon and the runtime window come and go; only terminate() ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    loadChineseTranslations(application);

    std::optional<Bundle> bundle;
    try {
        bundle = Bundle::main();
    } catch (const Error&) {
        // The launcher's own construction reports the same error in the start-up alert.
    }

    ReopenChannel reopen;
    QString socket;
    if (bundle) {
        if (auto support = supportDirectory(*bundle, environment)) {
            socket = ReopenChannel::socketPath(userTemporaryDirectory(environment), *support);
            // Before any window or launcher: the running application shows its client instead.
            if (ReopenChannel::handOver(socket)) return 0;
        }
    }

    const fs::path bundleDirectory = bundle ? bundle->directory : fs::path();
    const fs::path helper = bundleDirectory / "Contents/Helpers/运行环境检查.app/Contents/MacOS/RuntimeCheck";
    const int majorVersion = systemMajorVersion();

    std::shared_ptr<DockApplicationDelegate> delegate;
    QtApplicationShell::Options shellOptions;
    shellOptions.icon = bundle && bundle->resources ? *bundle->resources / "AppIcon.png" : fs::path();
    shellOptions.didFinishLaunching = [&delegate] {
        if (delegate) delegate->didFinishLaunching();
    };
    QtApplicationShell shell(std::move(shellOptions));
    QtMainThread mainThread;

    DockApplicationDelegate::Services services;
    services.shell = &shell;
    services.mainThread = &mainThread;
    services.now = [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
    services.makeLauncher = [environment]() -> std::unique_ptr<ClientRun> {
        return makeClientRun(std::make_unique<Launcher>(Bundle::main(), environment, HostServices{}));
    };
    services.runtimeCheck = [helper, majorVersion, environment] {
        return RosettaSupport::check(helper, majorVersion, environment);
    };
    services.runtimeProbe = RosettaInstallationMonitor::standardProbe(helper, majorVersion, environment);
    services.info = bundle ? bundle->info : InfoDictionary{};
    services.environment = environment;
    SelfUpdateContext update;
    update.mainThread = &mainThread;
    update.bundle = bundleDirectory;
    update.info = services.info;
    update.environment = environment;
    update.icon = bundle && bundle->resources ? *bundle->resources / "AppIcon.png" : fs::path();
    update.note = [&delegate](const std::string& line) {
        if (delegate) delegate->log(line);
    };
    update.terminate = [&shell] { shell.terminate(); };
    services.updateFramework = selfUpdateFramework(std::move(update));
    delegate = DockApplicationDelegate::make(std::move(services));
    shell.setDelegate(delegate);

    if (!socket.isEmpty()) {
        std::weak_ptr<DockApplicationDelegate> weak = delegate;
        reopen.listen(socket, [weak] {
            if (auto self = weak.lock()) self->shouldHandleReopen();
        });
    }
    QObject::connect(&application, &QGuiApplication::applicationStateChanged, &application,
                     [&delegate](Qt::ApplicationState state) {
                         if (state == Qt::ApplicationActive && delegate) delegate->didBecomeActive();
                     });

    delegate->beginStartup();
    // Until start-up lets it, the application has not finished launching: timers and posted
    // work run, alerts can be shown.
    while (!shell.launchReady() && !shell.terminated()) {
        QEventLoop slice;
        QTimer::singleShot(kPreLaunchSliceMs, &slice, &QEventLoop::quit);
        slice.exec();
    }
    int status = 0;
    if (!shell.terminated()) {
        shell.finishLaunching();
        status = shell.terminated() ? 0 : QApplication::exec();
    }
    // The delegate's timers and windows go before the application does.
    delegate.reset();
    return status;
}

}  // namespace qelvan
