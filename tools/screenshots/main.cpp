// Renders every route and every state of the home screen, in English and in
// Russian, offscreen into PNG files: tovra-screenshots <output folder>.

#include "core/appstate.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "staticconnection.h"
#include "ui/homeviewmodel.h"
#include "ui/promptsviewmodel.h"
#include "ui/settingsviewmodel.h"
#include "ui/uisingletons.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>

using namespace std::chrono_literals;

namespace {

struct Shot {
    QString name;
    TunnelStage stage;
    QString traffic;
    bool errorTip;
    QString region = QStringLiteral("auto"); // the stored region
    QString action = {};                     // "menu", "support" or "consent": opened before the picture
};

// A fixed platform, so that the pictures do not depend on the machine.
class ShotPlatform : public Platform
{
public:
    QString platformWord() const override { return QStringLiteral("windows"); }
    QCoro::Task<QString> deviceId() const override { co_return QStringLiteral("win_SCREENSHOT"); }
    QString localeName() const override { return QStringLiteral("ru_RU"); }
};

const char *configFor(const QString &lang)
{
    if (lang == QLatin1String("ru"))
        return R"({"site":"https://tovra.example",
                   "regions":{"auto":"de","de":"Германия","nl":"Нидерланды","fi":"Финляндия","us":"США","eu":"Европа, быстрейший"},
                   "support":{"Telegram":"https://t.me/tovra_support?start=app","Почта":"mailto:support@tovra.example"},
                   "tips":[["Совет","Включите Smart VPN, чтобы российские сайты открывались напрямую. Подробнее: www.tovra.example"],
                           ["Поддержка","Пишите на help@tovra.example"]]})";
    return R"({"site":"https://tovra.example",
               "regions":{"auto":"de","de":"Germany","nl":"Netherlands","fi":"Finland","us":"USA","eu":"Europe, fastest"},
               "support":{"Telegram":"https://t.me/tovra_support?start=app","E-mail":"mailto:support@tovra.example"},
               "tips":[["Tip","Turn on Smart VPN so that Russian sites open directly. More at www.tovra.example"],
                       ["Support","Write to help@tovra.example"]]})";
}

TipList errorTip(const QString &lang)
{
    if (lang == QLatin1String("ru"))
        return {{QStringLiteral("Ошибка"), QStringLiteral("Не удается подключиться:\nсервер не отвечает")}};
    return {{QStringLiteral("Error"), QStringLiteral("Can't connect:\nthe server does not answer")}};
}

Timings stillTimings()
{
    Timings timings;
    timings.routeFade = 1ms;
    timings.backgroundFade = 1ms;
    timings.statusEntrance = 1ms;
    timings.statusWidth = 1ms;
    timings.tipsHeight = 1ms;
    timings.ringFade = 1ms;
    return timings;
}

QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

bool render(const QString &outDir, const QString &lang, const QString &fileName, const Shot &shot, int screen)
{
    QTemporaryDir prefsDir;
    ShotPlatform platform;
    Preferences prefs(prefsDir.filePath(QStringLiteral("preferences.ini")));
    AppState::Setup setup;
    setup.prefs = &prefs;
    setup.platform = &platform;
    setup.timings = stillTimings();
    setup.deviceId = QStringLiteral("win_SCREENSHOT");
    setup.lang = lang;
    setup.localeName = lang == QLatin1String("ru") ? QStringLiteral("ru_RU") : QStringLiteral("en_US");
    setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("1")};
    AppState state(std::move(setup));
    auto regionWrite = prefs.setRegion(shot.region); // in memory at once
    Q_UNUSED(regionWrite);
    state.setConfig(ServiceConfig::fromJsonText(QByteArray(configFor(lang))));
    state.setVpnState(shot.stage);
    if (shot.errorTip)
        state.setTipsOverride(errorTip(lang));

    UiSingletons singletons(&state);
    StaticConnection connection(shot.traffic);
    singletons.setConnection(&connection);
    singletons.home().setReducedMotion(true); // still rings: the same picture every run

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
    if (engine.rootObjects().isEmpty())
        return false;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return false;
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    if (screen != 0) {
        QQuickItem *shell = findItem(window->contentItem(), QStringLiteral("appShell"));
        if (!shell || !QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, QVariant(screen)))) {
            std::fprintf(stderr, "tovra-screenshots: cannot open screen %d\n", screen);
            return false;
        }
    }
    if (shot.action == QLatin1String("menu")) {
        QQuickItem *pill = findItem(window->contentItem(), QStringLiteral("regionSelector"));
        if (!pill || !QMetaObject::invokeMethod(pill, "clicked")) {
            std::fprintf(stderr, "tovra-screenshots: cannot open the region menu\n");
            return false;
        }
    } else if (shot.action == QLatin1String("support")) {
        singletons.settings().handleSupportLinks();
    } else if (shot.action == QLatin1String("consent")) {
        singletons.prompts().showConsentDialog();
    }
    QTest::qWait(400); // let the entrance and height animations settle (and flag colours load)
    const QImage image = window->grabWindow();
    const QString path = QDir(outDir).filePath(fileName);
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "tovra-screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

Q_IMPORT_QML_PLUGIN(TovraPlugin)

int main(int argc, char *argv[])
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tovra-screenshots <output folder>\n");
        return 2;
    }
    const QString outDir = args.at(1);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "tovra-screenshots: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    for (const char *font : {":/fonts/Lato-Regular.ttf", ":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Semibold.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(font));
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    const QList<Shot> homeShots = {
        {QStringLiteral("awaiting"), TunnelStage::Disconnected, QStringLiteral("0 B"), false},
        {QStringLiteral("connecting"), TunnelStage::Connecting, QStringLiteral("0 B"), false},
        {QStringLiteral("working"), TunnelStage::Connected, QStringLiteral("12.4 MB"), false},
        {QStringLiteral("failed"), TunnelStage::NoConnection, QStringLiteral("0 B"), true},
    };

    bool ok = true;
    for (const QString &lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
        QTranslator translator;
        if (lang == QLatin1String("ru")) {
            if (!translator.load(QStringLiteral(":/i18n/tovra_ru.qm"))) {
                std::fprintf(stderr, "tovra-screenshots: the Russian texts are missing\n");
                return 1;
            }
            QCoreApplication::installTranslator(&translator);
        }
        for (const Shot &shot : homeShots)
            ok = render(outDir, lang, QStringLiteral("home-%1-%2.png").arg(shot.name, lang), shot, 0) && ok;
        const Shot plain = homeShots.first();
        ok = render(outDir, lang, QStringLiteral("profile-%1.png").arg(lang), plain, 1) && ok;
        ok = render(outDir, lang, QStringLiteral("settings-%1.png").arg(lang), plain, 2) && ok;
        Shot flag = plain;
        flag.region = QStringLiteral("nl");
        ok = render(outDir, lang, QStringLiteral("home-region-flag-%1.png").arg(lang), flag, 0) && ok;
        Shot menu = flag;
        menu.action = QStringLiteral("menu");
        ok = render(outDir, lang, QStringLiteral("home-region-menu-%1.png").arg(lang), menu, 0) && ok;
        Shot support = plain;
        support.action = QStringLiteral("support");
        ok = render(outDir, lang, QStringLiteral("settings-support-%1.png").arg(lang), support, 2) && ok;
        Shot consent = plain;
        consent.action = QStringLiteral("consent");
        ok = render(outDir, lang, QStringLiteral("consent-%1.png").arg(lang), consent, 0) && ok;
        QCoreApplication::removeTranslator(&translator);
    }
    return ok ? 0 : 1;
}
