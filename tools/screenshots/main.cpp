// Renders every route and every state of the home screen, in English and in
// Russian, offscreen into PNG files: tovra-screenshots <output folder>.

#include "core/appstate.h"
#include "core/platform.h"
#include "core/preferences.h"
#include "demoservice.h"
#include "desktop/traycontroller.h"
#include "service/serviceclient.h"
#include "staticconnection.h"
#include "trayshots.h"
#include "tunnel/smartvpn.h"
#include "ui/homeviewmodel.h"
#include "ui/promptsviewmodel.h"
#include "ui/settingsviewmodel.h"
#include "ui/noticecenter.h"
#include "ui/profileviewmodel.h"
#include "ui/uisingletons.h"

#include <QDir>
#include <QFontDatabase>
#include <QApplication>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <functional>

using namespace std::chrono_literals;

namespace {

// One picture for render(). main() fills the first four fields by position and lets the defaults
// cover the rest, so a new field goes at the end with a default of its own.
struct Shot {
    QString name;
    TunnelStage stage;
    QString traffic;
    // Takes precedence over tips: with both set, render() shows the error tip.
    bool errorTip;
    QString region = QStringLiteral("auto"); // the stored region
    QString action = {};                     // "menu", "support" or "consent": opened before the picture
    TipList tips = {};                       // shown instead of the service's tips
};

// A fixed platform, so that the pictures do not depend on the machine.
class ShotPlatform : public Platform
{
public:
    QString platformWord() const override { return QStringLiteral("windows"); }
    // The same id stands in shotSetup() and in the household that renderProfile() seeds, so the
    // three are changed together.
    QCoro::Task<QString> deviceId() const override { co_return QStringLiteral("win_SCREENSHOT"); }
    // The same for both languages; the locale that follows the picture's language goes in through
    // shotSetup().
    QString localeName() const override { return QStringLiteral("ru_RU"); }
};

// Returns a string literal, so the caller owns nothing and may use the pointer at any time. Any
// language other than "ru" gets the English text.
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

// One title and text pair, with the line break inside the text. The Shot field of the same name
// only decides whether this list is used.
TipList errorTip(const QString &lang)
{
    if (lang == QLatin1String("ru"))
        return {{QStringLiteral("Ошибка"), QStringLiteral("Не удается подключиться:\nсервер не отвечает")}};
    return {{QStringLiteral("Error"), QStringLiteral("Can't connect:\nthe server does not answer")}};
}

// One millisecond each, so that the fixed waits before a grab outlast these animations. Timings
// not named here keep their defaults and have to fit into those waits.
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

// Searches depth first through the visual children, starting with the root itself, so the first
// match wins when a name occurs twice.
QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    // A null root is returned as it is, which reads as "not found" to the caller.
    if (!root || root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

// What every picture's state starts from: a fixed device, language, locale
// and version, so that the pictures and the requests behind them do not
// depend on the machine.
AppState::Setup shotSetup(Preferences *prefs, Platform *platform, const QString &lang)
{
    AppState::Setup setup;
    // Both pointers are borrowed. The callers declare the platform and the preferences before the
    // AppState, so that these are destroyed after it.
    setup.prefs = prefs;
    setup.platform = platform;
    setup.timings = stillTimings();
    setup.deviceId = QStringLiteral("win_SCREENSHOT");
    setup.lang = lang;
    setup.localeName = lang == QLatin1String("ru") ? QStringLiteral("ru_RU") : QStringLiteral("en_US");
    setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("1")};
    return setup;
}

// Builds a complete application state for a single picture and drops it at the end, so no picture
// sees what an earlier one changed. Screen 0 sends no navigation and takes the page the window
// starts with; main() uses 1 for the profile and 2 for the settings.
bool render(const QString &outDir, const QString &lang, const QString &fileName, const Shot &shot, int screen)
{
    // A new empty folder for each picture: neither the user's own preferences nor those of the
    // previous picture are read. Declared first, it outlives the preferences stored in it.
    QTemporaryDir prefsDir;
    ShotPlatform platform;
    Preferences prefs(prefsDir.filePath(QStringLiteral("preferences.ini")));
    AppState state(shotSetup(&prefs, &platform, lang));
    // The task stays in a named variable until the function ends and is not awaited, since the
    // picture needs only the value in memory.
    auto regionWrite = prefs.setRegion(shot.region); // in memory at once
    Q_UNUSED(regionWrite);
    state.setConfig(ServiceConfig::fromJsonText(QByteArray(configFor(lang))));
    state.setVpnState(shot.stage);
    // The error tip comes first, then the tips of the shot. With neither, no override is set and
    // the tips of the config remain.
    if (shot.errorTip)
        state.setTipsOverride(errorTip(lang));
    else if (!shot.tips.isEmpty())
        state.setTipsOverride(shot.tips);

    // The view models and the connection are in place before the QML is loaded, so its first
    // bindings already find them. Locals are destroyed in reverse order, so the engine and its
    // items go before the objects they refer to.
    UiSingletons singletons(&state);
    StaticConnection connection(shot.traffic);
    singletons.setConnection(&connection);
    singletons.home().setReducedMotion(true); // still rings: the same picture every run

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
    // load() returns nothing; a QML file that could not be loaded shows only as an empty list of
    // root objects.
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
        // A function written in QML takes its untyped arguments as QVariant, so the number is
        // wrapped; a plain int argument would not match the signature.
        if (!shell || !QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, QVariant(screen)))) {
            std::fprintf(stderr, "tovra-screenshots: cannot open screen %d\n", screen);
            return false;
        }
    }
    // A dialog's backdrop copies the page as it is when the dialog opens:
    // the page first ends its entrance.
    if (!shot.action.isEmpty())
        QTest::qWait(400);
    // The three actions are tried by name. An action with another text opens nothing, and the
    // picture is still taken.
    if (shot.action == QLatin1String("menu")) {
        QQuickItem *pill = findItem(window->contentItem(), QStringLiteral("regionSelector"));
        // Invoked by name on the item, so no pointer position is involved.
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
    // A failed grab gives a null image. It is tested before save(), and both cases are reported as
    // a picture that could not be written.
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "tovra-screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The profile screen against the local stand-in, with its account model at a
// fixed day so that the dates stay the same from run to run.
struct ProfileScene {
    // Borrowed from the locals of renderProfile(), so the pointers are good only while act runs.
    QQuickWindow *window = nullptr;
    DemoService *service = nullptr;
    ProfileViewModel *profile = nullptr;

    // Sends a real press and release through the window, so the item reacts as it does to a user.
    // A missing item is reported on stderr and nothing is clicked.
    void click(const char *name) const
    {
        QQuickItem *item = findItem(window->contentItem(), QString::fromLatin1(name));
        if (!item) {
            std::fprintf(stderr, "tovra-screenshots: no %s to click\n", name);
            return;
        }
        // The centre is computed in the item's own coordinates and then mapped to the scene, where
        // mouseClick() expects it: an item of 40 by 20 gives (20, 10) before mapping.
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    }
};

// One picture of the profile screen. configPatch is JSON text, with "{}" for a picture that needs
// no patch; act may be empty and otherwise runs once the profile page is open.
struct ProfileShot {
    QString name;
    const char *configPatch;
    QSize windowSize;
    std::function<void(ProfileScene &)> act;
};

bool renderProfile(const QString &outDir, const QString &lang, const ProfileShot &shot)
{
    // Service and client get this same instant. The expired picture relies on it: its paid_until
    // of 1 January, midnight, lies four and a half days before.
    const QDateTime today(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC);
    DemoService service;
    // The lambda holds its own copy of the day.
    service.accounts().setNow([today] { return today; });
    service.accounts().seedHousehold(QStringLiteral("win_SCREENSHOT"));
    service.setConfigPatch(DemoAccounts::Json::parse(shot.configPatch));
    if (!service.start(0, false)) {
        std::fprintf(stderr, "tovra-screenshots: the local service did not start\n");
        return false;
    }

    QTemporaryDir prefsDir;
    ShotPlatform platform;
    ManualClock clock(today);
    Preferences prefs(prefsDir.filePath(QStringLiteral("preferences.ini")));
    AppState::Setup setup = shotSetup(&prefs, &platform, lang);
    setup.clock = &clock;
    // Address and token are read only after start() has succeeded.
    setup.defaultHost = service.url();
    setup.clientToken = service.apiToken();
    AppState state(std::move(setup));
    state.setVpnState(TunnelStage::Disconnected);
    ServiceClient client(&state);
    // waitFor() runs an event loop until the task ends, so the request for the config is over
    // before any QML is loaded.
    QCoro::waitFor(client.loadConfig());

    UiSingletons singletons(&state);
    singletons.setService(&client);
    StaticConnection connection(QStringLiteral("0 B"));
    singletons.setConnection(&connection);
    singletons.home().setReducedMotion(true);

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
    auto *window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return false;
    // Sized before it is shown, so the first layout already has the final width and height.
    window->resize(shot.windowSize);
    window->show();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    QQuickItem *shell = findItem(window->contentItem(), QStringLiteral("appShell"));
    if (!shell || !QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, QVariant(1))))
        return false;
    // The page has to be in place before act runs, because click() looks its items up by name and
    // position.
    QTest::qWait(200);
    ProfileScene scene{window, &service, &singletons.profile()};
    if (shot.act)
        shot.act(scene);
    QTest::qWait(500); // the answers arrive, the animations settle
    const QImage image = window->grabWindow();
    // Comes after the grab: the loading picture needs its answer held back until then. It is
    // released while the client and the dialogs still exist.
    service.releaseHeld();
    const QString path = QDir(outDir).filePath(QStringLiteral("%1-%2.png").arg(shot.name, lang));
    if (image.isNull() || !image.save(path)) {
        std::fprintf(stderr, "tovra-screenshots: could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// The rows are the pictures in the order they are taken. Each lambda captures nothing and gets all
// it touches through the scene.
QList<ProfileShot> profileShots()
{
    const QSize tall(420, 760);
    const char *none = "{}";
    return {
        {QStringLiteral("profile"), none, tall, {}},
        {QStringLiteral("profile-expired-full"),
         R"({"paid_until":"2026-01-01T00:00:00Z","device_limit":3,"login_by_email":false})", tall, {}},
        {QStringLiteral("dialog-remove"), none, tall, [](ProfileScene &s) { s.click("removeDeviceButton"); }},
        {QStringLiteral("dialog-add-loading"), none, tall,
         [](ProfileScene &s) {
             // The behaviour is set before the dialog opens, so that it already applies to a
             // request made on opening.
             s.service->setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::hold());
             s.profile->addDeviceDialog()->open();
         }},
        {QStringLiteral("dialog-add-code"), none, tall, [](ProfileScene &s) { s.profile->addDeviceDialog()->open(); }},
        {QStringLiteral("dialog-add-failed"), none, tall,
         [](ProfileScene &s) {
             s.service->setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::answer(500, "{}"));
             s.profile->addDeviceDialog()->open();
         }},
        {QStringLiteral("dialog-code"), none, tall,
         [](ProfileScene &s) {
             s.profile->codeLoginDialog()->open();
             s.profile->codeLoginDialog()->setCode(QStringLiteral("246810"));
         }},
        // Empty and focused: the placeholder shows, the cursor at its start.
        {QStringLiteral("dialog-code-empty"), none, tall, [](ProfileScene &s) { s.profile->codeLoginDialog()->open(); }},
        {QStringLiteral("dialog-email-address"), none, tall,
         [](ProfileScene &s) {
             s.profile->emailLoginDialog()->open();
             s.profile->emailLoginDialog()->setEmail(QStringLiteral("demo@tovra.example"));
         }},
        {QStringLiteral("dialog-email-code"), none, tall,
         [](ProfileScene &s) {
             s.profile->emailLoginDialog()->open();
             s.profile->emailLoginDialog()->setEmail(QStringLiteral("demo@tovra.example"));
             s.profile->emailLoginDialog()->send();
             // Gives the local service time to answer send() before the code is typed;
             // renderProfile() waits again before the grab.
             QTest::qWait(300);
             s.profile->emailLoginDialog()->setCode(QStringLiteral("123"));
         }},
        {QStringLiteral("dialog-purchase"), none, tall, [](ProfileScene &s) { s.click("purchaseButton"); }},
        {QStringLiteral("dialog-purchase-wide"), none, QSize(760, 460), [](ProfileScene &s) { s.click("purchaseButton"); }},
    };
}

} // namespace

// The QML module is linked in statically. This reference registers its plugin and keeps the linker
// from dropping it.
Q_IMPORT_QML_PLUGIN(TovraPlugin)

int main(int argc, char *argv[])
{
    // Qt chooses the platform while the application object is constructed, so this has to come
    // first. A value already in the environment wins, which allows a run on a real screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Draws without a graphics card, under the same rule for a value already set.
    if (!qEnvironmentVariableIsSet("QT_QUICK_BACKEND"))
        qputenv("QT_QUICK_BACKEND", "software");
    // Widgets: the tray menu is a QMenu.
    QApplication app(argc, argv);
    // Taken from the application rather than argv, because Qt has removed its own options by now.
    // What remains is the program's name and the folder, hence two.
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: tovra-screenshots <output folder>\n");
        return 2;
    }
    const QString outDir = args.at(1);
    // Creates missing parent folders too and succeeds when the folder already exists.
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "tovra-screenshots: cannot create %s\n", qPrintable(outDir));
        return 1;
    }
    // Loaded from the resources, so these faces need not be installed on the machine.
    for (const char *font : {":/fonts/Lato-Regular.ttf", ":/fonts/Lato-Bold.ttf", ":/fonts/Lato-Semibold.ttf"})
        QFontDatabase::addApplicationFont(QString::fromLatin1(font));
    // The style has to be chosen before any QML that imports the controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Basic"));

    const QList<Shot> homeShots = {
        {QStringLiteral("awaiting"), TunnelStage::Disconnected, QStringLiteral("0 B"), false},
        {QStringLiteral("connecting"), TunnelStage::Connecting, QStringLiteral("0 B"), false},
        {QStringLiteral("working"), TunnelStage::Connected, QStringLiteral("12.4 MB"), false},
        {QStringLiteral("failed"), TunnelStage::NoConnection, QStringLiteral("0 B"), true},
    };

    // Each result stands to the left of "&& ok", so a picture is still rendered after an earlier
    // one failed, and one failure is enough to make the final result false.
    bool ok = true;
    for (const QString &lang : {QStringLiteral("en"), QStringLiteral("ru")}) {
        // The English pass installs no translator and shows the source texts.
        QTranslator translator;
        if (lang == QLatin1String("ru")) {
            // Ends the whole run, unlike a failed picture: the Russian files would otherwise show
            // English texts.
            if (!translator.load(QStringLiteral(":/i18n/tovra_ru.qm"))) {
                std::fprintf(stderr, "tovra-screenshots: the Russian texts are missing\n");
                return 1;
            }
            QCoreApplication::installTranslator(&translator);
        }
        // The file name joins state and language: "working" and "ru" give home-working-ru.png.
        for (const Shot &shot : homeShots)
            ok = render(outDir, lang, QStringLiteral("home-%1-%2.png").arg(shot.name, lang), shot, 0) && ok;
        const Shot plain = homeShots.first();
        ok = render(outDir, lang, QStringLiteral("profile-plain-%1.png").arg(lang), plain, 1) && ok;
        for (const ProfileShot &shot : profileShots())
            ok = renderProfile(outDir, lang, shot) && ok;
        ok = render(outDir, lang, QStringLiteral("settings-%1.png").arg(lang), plain, 2) && ok;
        Shot flag = plain;
        flag.region = QStringLiteral("nl");
        ok = render(outDir, lang, QStringLiteral("home-region-flag-%1.png").arg(lang), flag, 0) && ok;
        // Copied from flag and not from plain, so the menu opens with "nl" as the stored region.
        Shot menu = flag;
        menu.action = QStringLiteral("menu");
        ok = render(outDir, lang, QStringLiteral("home-region-menu-%1.png").arg(lang), menu, 0) && ok;
        Shot support = plain;
        support.action = QStringLiteral("support");
        ok = render(outDir, lang, QStringLiteral("settings-support-%1.png").arg(lang), support, 2) && ok;
        Shot consent = plain;
        consent.action = QStringLiteral("consent");
        ok = render(outDir, lang, QStringLiteral("consent-%1.png").arg(lang), consent, 0) && ok;
        Shot noTray = plain;
        // Asked for inside the loop, while the translator of this language is installed.
        noTray.tips = {TrayController::noTrayTip()};
        ok = render(outDir, lang, QStringLiteral("home-notray-%1.png").arg(lang), noTray, 0) && ok;
        // A connect that found no usable network list.
        Shot smartVpnFailed = plain;
        smartVpnFailed.stage = TunnelStage::NoConnection;
        // The context name is part of the lookup key: with another one the Russian title would not
        // be found.
        smartVpnFailed.tips = {{QCoreApplication::translate("ConnectionController", "Warning"), SmartVpn::unavailableMessage()}};
        ok = render(outDir, lang, QStringLiteral("home-smartvpn-failed-%1.png").arg(lang), smartVpnFailed, 0) && ok;
        ok = renderTrayMenus(outDir, lang) && ok;
        // Taken out before the translator goes out of scope at the end of the pass. In the English
        // pass nothing was installed and the call has no effect.
        QCoreApplication::removeTranslator(&translator);
    }
    return ok ? 0 : 1;
}
