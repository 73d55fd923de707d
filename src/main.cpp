#include "core/appstate.h"
#include "core/localization.h"
#include "core/logging.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "buildsettings.h"
#include "service/apitoken.h"
#include "ui/uisingletons.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoroTask>
#include <QFontDatabase>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

Q_IMPORT_QML_PLUGIN(TovraPlugin)

namespace {

// Without a display the window goes to the offscreen platform instead of
// failing, so the program still runs (and says so once).
void fallBackToOffscreenWithoutDisplay()
{
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::fprintf(stderr, "tovra: no display found; running with the offscreen platform\n");
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
}

QUrl httpsHost(const QString &authority)
{
    return QUrl(QStringLiteral("https://") + authority);
}

} // namespace

int main(int argc, char *argv[])
{
    fallBackToOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tovra"));
    QApplication::setOrganizationName(QStringLiteral("Tovra"));
    QApplication::setApplicationVersion(QString::fromLatin1(BuildSettings::appVersion));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Tovra VPN client"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption langOption(QStringLiteral("lang"), QStringLiteral("Interface language: en or ru."), QStringLiteral("code"));
    const QCommandLineOption apiHostOption(QStringLiteral("api-host"), QStringLiteral("API host (authority) instead of the built-in one; also TOVRA_API_HOST."), QStringLiteral("host"));
    const QCommandLineOption quitAfterOption(QStringLiteral("quit-after"), QStringLiteral("Quit after this many milliseconds (smoke tests)."), QStringLiteral("ms"));
    parser.addOptions({langOption, apiHostOption, quitAfterOption});
    parser.process(app);

    Logging::installFileLog(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/logs"));

    auto platform = Platform::create();
    Preferences prefs(Preferences::defaultFilePath());

    QString apiHost = parser.value(apiHostOption);
    if (apiHost.isEmpty())
        apiHost = qEnvironmentVariable("TOVRA_API_HOST", QString::fromLatin1(BuildSettings::apiHost));

    const QString uiLanguage = Localization::uiLanguage(parser.value(langOption));
    Localization::installTranslator(&app, uiLanguage);

    AppState::Setup setup;
    setup.prefs = &prefs;
    setup.platform = platform.get();
    setup.deviceId = QCoro::waitFor(platform->deviceId());
    setup.lang = Localization::systemLanguage();
    setup.localeName = platform->localeName();
    setup.packageInfo = {QString::fromLatin1(BuildSettings::appVersion), QString::fromLatin1(BuildSettings::buildNumber)};
    setup.defaultHost = httpsHost(apiHost);
    setup.snippetUrl = QUrl(QString::fromLatin1(BuildSettings::snippetUrl));
    setup.clientToken = getApiToken();
    AppState state(std::move(setup));

    UiSingletons singletons(&state);
    for (const char *font : {":/fonts/Lato-Regular.ttf", ":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Semibold.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(font));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return 1;
    if (auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst()); window && !prefs.hideOnStart()) {
        window->show();
        window->requestActivate();
    }

    if (parser.isSet(quitAfterOption))
        QTimer::singleShot(parser.value(quitAfterOption).toInt(), &app, &QCoreApplication::quit);
    return app.exec();
}
