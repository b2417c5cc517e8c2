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
#include "app/session_end_watch.h"
#include "core/launcher.h"
#include "core/rosetta_support.h"
#include "session/client_run.h"
#include "session/dock_application_delegate.h"
#include "session/early_runtime_check.h"
#include "session/mac_updater.h"
#include "session/rosetta_installation_monitor.h"
#include "session/runtime_installer.h"
#include "platform/bundle.h"
#include "platform/dock_bridge_library.h"
#include "platform/termination_signals.h"

namespace qelvan {

namespace {

constexpr int kPreLaunchSliceMs = 50;

void loadChineseTranslations(QApplication& application) {
    const QString directory = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // qtbase holds every text the widgets show (the file dialog's, the message boxes').
    auto* translator = new QTranslator(&application);
    if (translator->load(QStringLiteral("qtbase_zh_CN"), directory))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int DockApplication::run(int argc, char** argv, PlatformServices& services) {
    const Environment& environment = services.environment;
    // Qt would abort the process without a display; say what is missing instead.
    if (environment.count("DISPLAY") == 0 && environment.count("WAYLAND_DISPLAY") == 0 &&
        environment.count("QT_QPA_PLATFORM") == 0) {
        std::fputs("QelvanStudio Launcher: 没有可用的图形显示（未设置 DISPLAY），无法以应用程序方式运行。\n", stderr);
        return 1;
    }
    // Taken before Qt starts a thread of its own, so that every thread blocks them.
    std::unique_ptr<TerminationSignals> terminationSignals;
    try {
        terminationSignals = TerminationSignals::take();
    } catch (const Error&) {
        // The desktop's signals then end the process as they would any other.
    }
    // Worked out once; what stops it is the start-up failure alert's to report (the bundle's
    // display name still titles it when only the configuration is wrong).
    std::optional<Bundle> bundle;
    std::optional<LaunchConfiguration> configuration;
    std::optional<Error> configurationError;
    try {
        bundle = Bundle::main();
        configuration = services.configuration(*bundle);
    } catch (const Error& error) {
        configurationError = error;
    }
    const HostServices host = services.host();
    // The runtime check needs nothing of the toolkit and changes nothing: it runs while the
    // toolkit starts, and the delegate's first check takes its answer.
    std::shared_ptr<EarlyRuntimeCheck> earlyCheck;
    if (configuration)
        earlyCheck = EarlyRuntimeCheck::start(configuration->runtimeCheckHelper, host.systemMajorVersion(), environment);

    QApplication application(argc, argv);
    // The tray icon and the runtime window come and go; only terminate() ends the application.
    QApplication::setQuitOnLastWindowClosed(false);
    loadChineseTranslations(application);

    std::shared_ptr<DockApplicationDelegate> delegate;
    ReopenChannel reopen;
    if (configuration) {
        const QString socket =
            ReopenChannel::socketPath(configuration->temporaryDirectory, configuration->supportRoot);
        // Before any window or launcher: the running application shows its client instead, or
        // this start becomes the running one and listens from here on (requests wait in the
        // event loop until the delegate exists).
        auto reopened = [&delegate] {
            if (delegate) delegate->shouldHandleReopen();
        };
        switch (reopen.open(socket, reopened)) {
        case ReopenChannel::Opening::handedOver:
            return 0;
        case ReopenChannel::Opening::unanswered:
            std::fputs("QelvanStudio Launcher: 已在运行的启动器没有响应，本次启动不再打开客户端。\n", stderr);
            return 1;
        case ReopenChannel::Opening::listening:
        case ReopenChannel::Opening::alone:
            break;
        }
    }

    QtApplicationShell::Options shellOptions;
    if (bundle && bundle->resources) shellOptions.icon = *bundle->resources / kDockIconFileName;
    shellOptions.didFinishLaunching = [&delegate, &services] {
        // What the desktop shows while the application starts ends with its launch: the
        // client's window is up, or an alert says why it is not.
        services.startup->complete();
        if (delegate) delegate->didFinishLaunching();
    };
    QtApplicationShell shell(std::move(shellOptions), *services.focus);
    QtMainThread mainThread;

    DockApplicationDelegate::Services delegateServices;
    delegateServices.shell = &shell;
    delegateServices.mainThread = &mainThread;
    delegateServices.applications = services.applications.get();
    delegateServices.windows = services.windows.get();
    delegateServices.files = services.files.get();
    delegateServices.wallClock = [] { return std::chrono::system_clock::now(); };
    delegateServices.now = steadySeconds;
    delegateServices.info = bundle ? bundle->info : InfoDictionary{};
    delegateServices.makeLauncher = [&configuration, &configurationError, &host]() -> std::unique_ptr<ClientRun> {
        if (configurationError) throw *configurationError;
        return makeClientRun(std::make_unique<Launcher>(*configuration, host));
    };
    if (configuration) {
        const std::filesystem::path helper = configuration->runtimeCheckHelper;
        const int majorVersion = host.systemMajorVersion();
        delegateServices.runtimeCheck = [earlyCheck] { return earlyCheck->take(); };
        delegateServices.runtimeProbe =
            RosettaInstallationMonitor::standardProbe(mainThread, helper, majorVersion, environment);
    }
    FileSystem& files = *services.files;
    delegateServices.installRuntime = [&files, environment](const std::atomic<bool>& cancelled) {
        return RuntimeInstaller::run(files, environment, cancelled);
    };
    SelfUpdateContext update;
    update.mainThread = &mainThread;
    update.files = services.files;
    update.https = services.https;
    update.swap = services.bundleSwap;
    update.bundle = bundle ? bundle->directory : std::filesystem::path();
    update.info = delegateServices.info;
    update.environment = environment;
    update.icon = shellOptions.icon;
    update.note = [&delegate](const std::string& line) {
        if (delegate) delegate->log(line);
    };
    update.terminate = [&shell] { shell.terminate(); };
    delegateServices.updateFramework = selfUpdateFramework(std::move(update));
    delegateServices.stopAcceptingReopen = [&reopen] { reopen.close(); };
    delegate = DockApplicationDelegate::make(std::move(delegateServices));
    shell.setDelegate(delegate);
    // Owned by the application object.
    new SessionEndWatch(
        std::move(terminationSignals), [&delegate] { if (delegate) delegate->desktopEnding(); },
        [&delegate, &reopen] {
            // Qt ends the process right after: nothing of this run's is destroyed, so the
            // channel goes by hand, first, so that no new start hands over to a dying run.
            reopen.close();
            if (delegate) delegate->displayLost();
        },
        &application);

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
    // The delegate's timers, panels and windows go before the shell and the application do;
    // the main thread then waits for its background work.
    delegate.reset();
    return status;
}

}  // namespace qelvan
