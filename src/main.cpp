#include "buildsettings.h"
#include "connection/connectioncontroller.h"
#include "core/apppaths.h"
#include "core/appstate.h"
#include "core/async.h"
#include "core/localization.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "demorun.h"
#include "desktop/commandline.h"
#include "desktop/headlessface.h"
#include "desktop/quitsignals.h"
#include "desktop/remotecontrol.h"
#include "desktop/qttraykit.h"
#include "desktop/qtwindowmanager.h"
#include "desktop/resumewatcher.h"
#include "desktop/signatureverifier.h"
#include "desktop/singleinstance.h"
#include "desktop/traycontroller.h"
#include "desktop/updater.h"
#include "desktop/windowcontroller.h"
#include "service/apitoken.h"
#include "service/serviceclient.h"
#include "tunnel/simulatedtunnel.h"
#include "tunnel/systemtunnel.h"
#include "ui/controllerconnectioncontrols.h"
#include "ui/noticecenter.h"
#include "ui/promptsviewmodel.h"
#include "ui/scenegraphbackend.h"
#include "ui/uisingletons.h"

#include <QApplication>
#include <QCoroTask>
#include <QFontDatabase>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <cstring>
#include <memory>

// Keeps a reference to the statically linked QML plugin; without it the linker may drop the plugin
// and the engine would not find the module.
Q_IMPORT_QML_PLUGIN(TovraPlugin)

namespace {

// Without a display the window goes to the offscreen platform instead of
// failing, so the program still runs (and says so once).
void fallBackToOffscreenWithoutDisplay()
{
    // An explicit choice of platform wins, even an empty one, because the test is for set and not
    // for filled.
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    // One filled variable is enough: with DISPLAY empty and WAYLAND_DISPLAY set to wayland-0 the
    // platform is left alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "tovra: no display found; running with the offscreen platform (try --headless)\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

// Start-up of the engine, then a connect when asked for. The window's close
// button is held back before anything else, so that closing hides the window.
QCoro::Task<> startEngine(QPointer<ConnectionController> controller, QPointer<WindowController> window, bool connectAtStart)
{
    // The window is null in a headless run, and the engine then starts without this step.
    if (window)
        co_await window->attach();
    if (!controller)
        co_return;
    co_await controller->initialize();
    // Tested again because the controller may have been destroyed while initialize() was awaited.
    if (controller && connectAtStart)
        controller->startConnectAtStartup();
}

// A request to quit: disconnect first (or let the disconnect under way
// finish), then leave.
QCoro::Task<> quitWhenDisconnected(QPointer<ConnectionController> controller)
{
    if (controller)
        co_await controller->quitWhenDisconnected();
    QCoreApplication::quit();
}

// The client's working parts: assembled, run until a quit, and taken down
// again in the reverse order (the views and the tray before the controller,
// the controller before the tunnel and the network), so that every operation
// that still waits sees its owner go. The state outlives them.
int runClient(QCoreApplication &app, const CommandLine &options, AppState &state, SingleInstance *instance,
              const QString &tunnelKind, const QString &tunnelSocket)
{
    const bool headless = options.headless();

    QNetworkAccessManager network;
    ServiceClient service(&state, &network);
    // The simulated tunnel answers the health probes itself on loopback; the
    // system tunnel is probed where the product probes.
    std::unique_ptr<TunnelService> tunnel;
    ProbeTargets probes;
    if (tunnelKind == QLatin1String("system")) {
        tunnel = std::make_unique<SystemTunnel>(tunnelSocket, state.timings().serviceReattach);
        qCInfo(lcApp).noquote() << "System tunnel through" << tunnelSocket;
    } else {
        auto simulated = std::make_unique<SimulatedTunnel>();
        probes.tcpAddress = QHostAddress::LocalHost;
        probes.tcpPort = simulated->tcpPort();
        probes.dnsPort = simulated->dnsPort();
        tunnel = std::move(simulated);
        std::fprintf(stderr, "tovra: simulated tunnel (no traffic is protected)\n");
    }
    ConnectionController controller(&state, tunnel.get(), &service, &network, probes);
    QPointer<ConnectionController> controllerHandle(&controller);

    // tovractl status|connect|disconnect over the instance socket.
    RemoteControl remoteControl(&state, &controller);
    if (instance)
        instance->setRequestHandler([&remoteControl](QLocalSocket *socket, const QByteArray &request) { remoteControl.serve(socket, request); });
    // The instance outlives this function: no request may reach the remote
    // control once it is gone.
    const auto forgetRequests = qScopeGuard([instance] {
        if (instance)
            instance->setRequestHandler({});
    });

    // The daily update check starts once start-up has the first
    // configuration. Only where the program updates itself: on Linux the
    // packages bring new versions.
    std::unique_ptr<SignatureVerifier> verifier;
    std::unique_ptr<Updater> updater;
    if (Updater::runsOnThisPlatform()) {
        verifier = SignatureVerifier::createForPlatform();
        updater = std::make_unique<Updater>(&state, &network, verifier.get(), QString::fromLatin1(BuildSettings::installerPublisher));
        QObject::connect(&controller, &ConnectionController::initialConfigLoaded, updater.get(),
                         [updater = updater.get()] { updater->checkUpdate(); });
    }

    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &controller, [controllerHandle] { quitWhenDisconnected(controllerHandle); });
    if (const auto quitAfter = options.quitAfterMs()) {
        QTimer::singleShot(*quitAfter, &controller, [controllerHandle] { quitWhenDisconnected(controllerHandle); });
    }

    std::unique_ptr<HeadlessFace> face;
    std::unique_ptr<UiSingletons> singletons;
    std::unique_ptr<ControllerConnectionControls> controls;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<QtWindowManager> windowManager;
    std::unique_ptr<WindowController> windowController;
    QtTrayKit trayKit;
    std::unique_ptr<TrayController> tray;
    if (headless) {
        face = std::make_unique<HeadlessFace>(&state, &controller);
        qCInfo(lcApp).noquote() << QStringLiteral("Tovra %1, device %2, service %3").arg(state.packageInfo().version, state.deviceId(), state.defaultHost().toString());
        if (updater)
            QObject::connect(updater.get(), &Updater::noticeRequested, face.get(),
                             [face = face.get()](const QString &text) { face->print(QStringLiteral("notice ") + text); });
    } else {
        singletons = std::make_unique<UiSingletons>(&state);
        controls = std::make_unique<ControllerConnectionControls>(&controller);
        singletons->setConnection(controls.get());
        QObject::connect(&singletons->prompts(), &PromptsViewModel::leaveRequested, &controller,
                         [controllerHandle] { quitWhenDisconnected(controllerHandle); });
        singletons->setService(&service);
        if (updater)
            QObject::connect(updater.get(), &Updater::noticeRequested, &singletons->notices(), &NoticeCenter::showSnack);
        for (const char *font : {":/fonts/Lato-Regular.ttf", ":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Semibold.ttf"})
            QFontDatabase::addApplicationFont(QString::fromLatin1(font));
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        chooseSceneGraphBackend();
        engine = std::make_unique<QQmlApplicationEngine>();
        engine->load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
        if (engine->rootObjects().isEmpty())
            return 1;
        // Closing hides the window to the tray; the program ends through the
        // tray's Quit or a request to quit.
        QGuiApplication::setQuitOnLastWindowClosed(false);
        const bool hideOnStart = state.prefs().hideOnStart() || options.hidden();
        windowManager = std::make_unique<QtWindowManager>();
        windowManager->setWindow(qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst()));
        WindowController::showAtStart(windowManager.get(), hideOnStart);
        windowController = std::make_unique<WindowController>(windowManager.get(), hideOnStart);
        tray = std::make_unique<TrayController>(&state, &controller, windowController.get(), &trayKit);
        QObject::connect(&controller, &ConnectionController::desktopStartupReached, tray.get(),
                         [tray = tray.get(), hideOnStart] { tray->buildTrayAndShowWindow(hideOnStart); });
        QObject::connect(instance, &SingleInstance::activationRequested, windowController.get(), [window = windowController.get()] {
            qCInfo(lcDesktop) << "Started again: showing the window";
            window->showMainWindowFromTray();
        });
    }

    ResumeWatcher resumeWatcher(&controller, state.timings().networkSettle);
    resumeWatcher.followApplication(&app);
    resumeWatcher.followNetwork();

    startEngine(controllerHandle, windowController.get(), options.connectAtStart());
    const int code = app.exec();
    tray.reset();
    windowController.reset();
    windowManager.reset();
    engine.reset();
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // The options are read before the application exists: --help, --version
    // and a wrong value need no display, and say nothing about one.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    CommandLine options(DemoRun::builtIn());
    if (!options.parse(arguments)) {
        std::fprintf(stderr, "tovra: %s\nTry 'tovra --help'.\n", qPrintable(options.error()));
        return 2;
    }
    if (options.wantsHelpOrVersion()) {
        QCoreApplication app(argc, argv);
        AppPaths::setApplicationIdentity();
        options.showHelpOrVersion();
    }

    const bool headless = options.headless();
    std::unique_ptr<QCoreApplication> app;
    if (headless) {
        app = std::make_unique<QCoreApplication>(argc, argv);
    } else {
        fallBackToOffscreenWithoutDisplay();
        app = std::make_unique<QApplication>(argc, argv);
        // The installed desktop entry: docks (the Wayland app id) find the
        // icon and the name through it.
        QGuiApplication::setDesktopFileName(QStringLiteral("app.tovra.Tovra"));
    }
    AppPaths::setApplicationIdentity();

    // Diagnostics go to the log file; the terminal gets them only on request.
    Logging::setEchoToStderr(options.verbose());
    Logging::installFileLog(AppPaths::logDirectory());

    // One window per preferences store: a second start shows the first one's
    // window and ends.
    std::unique_ptr<SingleInstance> instance;
    if (!headless) {
        instance = std::make_unique<SingleInstance>(Preferences::defaultFilePath());
        if (!instance->claim()) {
            if (instance->activateFirst()) {
                std::fprintf(stderr, "tovra: already running; its window is shown\n");
                return 0;
            }
            std::fprintf(stderr, "tovra: another Tovra holds the lock but does not answer\n");
            return 1;
        }
    }

    QString tunnelKind = options.tunnelKind();
    if (tunnelKind.isEmpty()) {
#ifdef Q_OS_LINUX
        tunnelKind = options.demo() ? QStringLiteral("simulated") : QStringLiteral("system");
#else
        tunnelKind = QStringLiteral("simulated");
#endif
    }
    const QString tunnelSocket = options.tunnelSocket().isEmpty() ? QString::fromLatin1(TunnelProtocol::defaultSocketPath) : options.tunnelSocket();

    auto platform = Platform::create();
    Preferences prefs(Preferences::defaultFilePath());

    // The local stand-in of the service, in-process.
    std::unique_ptr<DemoRun> demo;
    if (options.demo()) {
        QString error;
        int exitCode = 1;
        demo = DemoRun::start(qEnvironmentVariable("TOVRA_DEMO_MISBEHAVE"), options.demoPeer(), &error, &exitCode);
        if (!demo) {
            std::fprintf(stderr, "tovra: %s\n", qPrintable(error));
            return exitCode;
        }
    }

    const QUrl apiBase = options.apiBase().value_or(QUrl(QStringLiteral("https://") + QString::fromLatin1(BuildSettings::apiHost)));

    // The locale the client acts in: the system's, or the one asked for.
    const Localization::LocaleChoice locale = Localization::currentLocale(options.locale());
    Localization::applyLocale(locale);
    Localization::installTranslator(app.get(), locale.uiLanguage);

    AppState::Setup setup;
    setup.prefs = &prefs;
    setup.platform = platform.get();
    setup.deviceId = QCoro::waitFor(platform->deviceId());
    setup.lang = locale.lang;
    setup.localeName = options.locale().isEmpty() ? platform->localeName() : locale.localeName;
    setup.packageInfo = {QString::fromLatin1(BuildSettings::appVersion), QString::fromLatin1(BuildSettings::buildNumber)};
    setup.timings = options.timings();
    setup.defaultHost = demo ? demo->url() : apiBase;
    setup.snippetUrl = demo ? demo->hostDocumentUrl() : QUrl(QString::fromLatin1(BuildSettings::snippetUrl));
    setup.clientToken = getApiToken();
    AppState state(std::move(setup));
    // The window's sign-in needs the stand-in's codes; the headless terminal
    // keeps to its stage lines.
    if (demo)
        demo->seed(state, !headless);

    const int code = runClient(*app, options, state, instance.get(), tunnelKind, tunnelSocket);
    // No event loop runs any more: the waits of the operations that were
    // under way end here, so that each one returns and frees what it holds.
    if (const int resumed = Async::endPendingWaits())
        qCInfo(lcApp) << "Coroutines still suspended at the end, now finished:" << resumed;
    return code;
}
