#include "fakeconnection.h"
#include "homefixture.h"
#include "ui/noticecenter.h"
#include "ui/profileviewmodel.h"
#include "ui/promptsviewmodel.h"
#include "ui/settingsviewmodel.h"
#include "ui/stagebackground.h"

#include <QAccessible>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QTranslator>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(TovraPlugin)

// Configurations kept outside the class: moc misreads "//" in raw strings.
static const char *noSite = R"({"address":"10.0.0.2/32"})";
static const char *siteOnly = R"({"site":"https://tovra.example"})";
static const char *siteAndTips = R"({"site":"https://tovra.example","tips":[["A","first"],["B","second"]]})";
static const char *allLinks = R"({"site":"https://tovra.example","channel":"https://t.me/tovra","support":{"E-mail":"mailto:s@tovra.example"}})";

namespace {

// The rows "en" and "ru" of a test run in each language.
void addLanguageRows()
{
    QTest::addColumn<bool>("russian");
    QTest::newRow("en") << false;
    QTest::newRow("ru") << true;
}

// The Russian translation while it lives, when asked for: a failed check
// cannot leave it installed for the tests that follow.
class RussianWhile
{
public:
    explicit RussianWhile(bool russian)
        : m_installed(russian && m_translator.load(QStringLiteral(":/i18n/tovra_ru.qm")))
    {
        if (m_installed)
            QCoreApplication::installTranslator(&m_translator);
    }
    ~RussianWhile()
    {
        if (m_installed)
            QCoreApplication::removeTranslator(&m_translator);
    }
    bool installed() const { return m_installed; }

private:
    QTranslator m_translator;
    bool m_installed;
};

// The items named `name` that show, dialogs included (they lie in the
// window's overlay).
QList<QQuickItem *> shownItems(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    if (!root || !root->isVisible())
        return found;
    if (root->objectName() == name)
        found.append(root);
    for (QQuickItem *child : root->childItems())
        found += shownItems(child, name);
    return found;
}

// The largest brightness step between two neighbouring pixels of a part of
// the picture: sharp text has steps of well over a hundred, a blur small ones.
int sharpestStep(const QImage &picture, const QRect &part)
{
    int sharpest = 0;
    const QRect inside = part.intersected(picture.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x < inside.right(); ++x)
            sharpest = std::max(sharpest, std::abs(qGray(picture.pixel(x + 1, y)) - qGray(picture.pixel(x, y))));
    }
    return sharpest;
}

// How much warmer than blue a part of the picture is on average (red minus
// blue): the header's orange name gives it a tint that a blur keeps.
double warmth(const QImage &picture, const QRect &part)
{
    const QRect inside = part.intersected(picture.rect());
    double sum = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            sum += qRed(picture.pixel(x, y)) - qBlue(picture.pixel(x, y));
    }
    return inside.isEmpty() ? 0 : sum / (double(inside.width()) * inside.height());
}

} // namespace

class TestShell : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void backgroundPerStage_data();
    void backgroundPerStage();
    void navBarNeedsSite();
    void ninjaModeDropsProfileButton();
    void navigationKeepsHomeUnderneath();
    void backgroundFollowsStage();
    void expiredSubscriptionOpensProfile();
    void navClicksLeaveEnterWorking();
    void navBarLiesOverTheScreen();
    void noticeShowsLongMessageWhole_data();
    void noticeShowsLongMessageWhole();
    void settingsClearOfNavBar_data();
    void settingsClearOfNavBar();
    void routePagesGoWhenTheyLeave();
    void revisitedProfileOpensEachDialogOnce();
    void dialogBlursThePageBehind();
    void returnPressesNavigationButton();
    void settingsByKeyboard();
    void switchToggledByAssistiveTechnology();
    void pageBehindADialogShowsAgain();
    void enterWorksAfterTheConsentDialog();

private:
    struct Shell {
        explicit Shell(const char *config);
        QQuickItem *find(const QString &name) const { return findItem(window->contentItem(), name); }
        QString route() const { return shell->property("currentRoute").toString(); }
        QPoint centreOf(const QString &name) const
        {
            QQuickItem *item = find(name);
            return item ? item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint() : QPoint();
        }
        void navigate(int screen) { QMetaObject::invokeMethod(shell, "navigate", Q_ARG(QVariant, screen)); }
        QObject *stack() const { return shell->property("stack").value<QObject *>(); }
        QObject *currentPage() const { return stack()->property("currentItem").value<QObject *>(); }
        // Opens the route of `screen` and waits until the stack stands still.
        bool open(int screen, const QString &route)
        {
            navigate(screen);
            return QTest::qWaitFor([&] { return this->route() == route && !stack()->property("busy").toBool(); });
        }
        void click(QQuickItem *item)
        {
            QTest::mouseClick(window, Qt::LeftButton, {}, item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        }

        TestEnvironment env{shortTimings()};
        FakeConnection connection;
        std::unique_ptr<UiSingletons> singletons;
        QQmlApplicationEngine engine;
        QQuickWindow *window = nullptr;
        QObject *shell = nullptr;
    };
};

TestShell::Shell::Shell(const char *config)
{
    env.state->setVpnState(TunnelStage::WaitingConnection);
    env.state->setConfig(configFromJson(config));
    singletons = std::make_unique<UiSingletons>(env.state.get());
    singletons->setConnection(&connection);
    engine.load(QUrl(QStringLiteral("qrc:/Tovra/Main.qml")));
    window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (window) {
        window->show();
        shell = window->findChild<QObject *>(QStringLiteral("appShell"));
    }
}

void TestShell::backgroundPerStage_data()
{
    QTest::addColumn<int>("stage");
    QTest::addColumn<QStringList>("colours");
    QTest::addColumn<QList<qreal>>("stops");
    const QStringList grey{"#1c1c1c", "#303030", "#585858"};
    const QList<qreal> greyStops{0.2, 0.7, 1.0};
    QTest::newRow("connected: green") << int(TunnelStage::Connected) << QStringList{"#18181e", "#14664e"} << QList<qreal>{0.0, 1.0};
    QTest::newRow("noConnection: red") << int(TunnelStage::NoConnection) << QStringList{"#18181e", "#9a2635", "#e72e44"} << greyStops;
    for (TunnelStage stage : {TunnelStage::Connecting, TunnelStage::Disconnecting, TunnelStage::Disconnected, TunnelStage::WaitingConnection,
                              TunnelStage::Authenticating, TunnelStage::Reconnect, TunnelStage::Preparing, TunnelStage::Denied, TunnelStage::Exiting})
        QTest::newRow(qPrintable(Tunnel::stageName(stage) + QStringLiteral(": grey"))) << int(stage) << grey << greyStops;
}

void TestShell::backgroundPerStage()
{
    QFETCH(int, stage);
    QFETCH(QStringList, colours);
    QFETCH(QList<qreal>, stops);
    const StageGradient gradient = backgroundForStage(static_cast<TunnelStage>(stage));
    QStringList names;
    for (const QColor &colour : gradient.colors)
        names.append(colour.name());
    QCOMPARE(names, colours);
    QCOMPARE(gradient.stops, stops);
}

void TestShell::navBarNeedsSite()
{
    Shell without(noSite);
    QVERIFY(without.window);
    QQuickItem *bar = without.find(QStringLiteral("navBar"));
    QVERIFY(bar);
    QVERIFY(!bar->isVisible());

    Shell with(siteOnly);
    bar = with.find(QStringLiteral("navBar"));
    QVERIFY(bar && bar->isVisible());
    QVERIFY(with.find(QStringLiteral("navProfile"))->isVisible());
    // The configuration arriving later brings the bar along.
    without.env.state->setConfig(configFromJson(siteOnly));
    QTRY_VERIFY(without.find(QStringLiteral("navBar"))->isVisible());
}

void TestShell::ninjaModeDropsProfileButton()
{
    Shell shell(siteOnly);
    QQuickItem *bar = shell.find(QStringLiteral("navBar"));
    const qreal fullWidth = bar->width();
    shell.env.state->setNinjaMode(true);
    QTRY_VERIFY(!shell.find(QStringLiteral("navProfile"))->isVisible());
    QVERIFY(shell.find(QStringLiteral("navHome"))->isVisible());
    QVERIFY(shell.find(QStringLiteral("navSettings"))->isVisible());
    QVERIFY(bar->width() < fullWidth);
}

void TestShell::navigationKeepsHomeUnderneath()
{
    Shell shell(siteOnly);
    QQuickItem *home = shell.find(QStringLiteral("homeScreen"));
    QVERIFY(home);
    QCOMPARE(shell.route(), QStringLiteral("/"));

    shell.navigate(2); // settings: pushed over home
    QTRY_COMPARE(shell.route(), QStringLiteral("/settings"));
    auto *stack = shell.shell->property("stack").value<QObject *>();
    QCOMPARE(stack->property("depth").toInt(), 2);

    shell.navigate(1); // profile from settings: replaces it
    QTRY_COMPARE(shell.route(), QStringLiteral("/profile"));
    QCOMPARE(stack->property("depth").toInt(), 2);

    shell.navigate(1); // already shown: nothing
    QCOMPARE(stack->property("depth").toInt(), 2);

    shell.navigate(0); // home: back to the first route, the same screen object
    QTRY_COMPARE(shell.route(), QStringLiteral("/"));
    QCOMPARE(stack->property("depth").toInt(), 1);
    QCOMPARE(shell.find(QStringLiteral("homeScreen")), home);
}

void TestShell::backgroundFollowsStage()
{
    Shell shell(siteOnly);
    QQuickItem *background = shell.find(QStringLiteral("mainScreenBackground"));
    QVERIFY(background);
    shell.env.state->setVpnState(TunnelStage::Connected);
    QTRY_COMPARE(background->property("color2").value<QColor>(), QColor(QStringLiteral("#14664E")));
    shell.env.state->setVpnState(TunnelStage::NoConnection);
    // The fade takes its time: right after the change the colour is on its way.
    QVERIFY(background->property("color2").value<QColor>() != QColor(QStringLiteral("#E72E44")));
    QTRY_COMPARE(background->property("color2").value<QColor>(), QColor(QStringLiteral("#E72E44")));
}

void TestShell::expiredSubscriptionOpensProfile()
{
    Shell shell(siteOnly);
    QVERIFY(shell.shell);
    shell.connection.requirePurchase();
    QTRY_COMPARE(shell.route(), QStringLiteral("/profile"));
    auto *stack = shell.shell->property("stack").value<QObject *>();
    QCOMPARE(stack->property("depth").toInt(), 2);

    // Asked again while it shows: it stays, nothing piles up.
    shell.connection.requirePurchase();
    QCOMPARE(stack->property("depth").toInt(), 2);

    // From settings, profile takes its place: at most one route over home.
    shell.navigate(2);
    QTRY_COMPARE(shell.route(), QStringLiteral("/settings"));
    shell.connection.requirePurchase();
    QTRY_COMPARE(shell.route(), QStringLiteral("/profile"));
    QCOMPARE(stack->property("depth").toInt(), 2);
}

// Clicking the navigation bar must not leave the Enter key without a
// listener: the buttons take no focus from a click, and home takes it back
// whenever it shows again.
void TestShell::navClicksLeaveEnterWorking()
{
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowActive(shell.window));
    shell.env.state->setVpnState(TunnelStage::Disconnected);

    // A click on the current screen's button.
    QTest::mouseClick(shell.window, Qt::LeftButton, {}, shell.centreOf(QStringLiteral("navHome")));
    QTest::keyClick(shell.window, Qt::Key_Return);
    QCOMPARE(shell.connection.connects, 1);

    // Away to settings and back, by mouse.
    QTest::mouseClick(shell.window, Qt::LeftButton, {}, shell.centreOf(QStringLiteral("navSettings")));
    QTRY_COMPARE(shell.route(), QStringLiteral("/settings"));
    auto *stack = shell.shell->property("stack").value<QObject *>();
    QTRY_VERIFY(!stack->property("busy").toBool()); // the stack takes no clicks while it moves
    QTest::mouseClick(shell.window, Qt::LeftButton, {}, shell.centreOf(QStringLiteral("navHome")));
    QTRY_COMPARE(shell.route(), QStringLiteral("/"));
    QTRY_VERIFY(shell.find(QStringLiteral("powerButtonScope"))->hasActiveFocus());
    QTest::keyClick(shell.window, Qt::Key_Return);
    QCOMPARE(shell.connection.connects, 2);

    // Tab still reaches the bar's buttons.
    bool reached = false;
    for (int press = 0; press < 6 && !reached; ++press) {
        QTest::keyClick(shell.window, Qt::Key_Tab);
        QQuickItem *focused = shell.window->activeFocusItem();
        reached = focused && focused->objectName().startsWith(QStringLiteral("nav"));
    }
    QVERIFY(reached);
}

// The bar lies over the screen: the home screen keeps the whole page, so the
// button sits where it would without a bar, and at the smallest window the
// tips card still holds its title, a line of text and its page marks.
void TestShell::navBarLiesOverTheScreen()
{
    Shell shell(siteAndTips);
    QVERIFY(QTest::qWaitForWindowExposed(shell.window));
    QQuickItem *bar = shell.find(QStringLiteral("navBar"));
    QVERIFY(bar && bar->isVisible());
    const QSize smallest = shell.window->minimumSize();
    QVERIFY(smallest.width() >= 320 && smallest.height() >= 480);
    QVERIFY(smallest.width() <= shell.window->width() && smallest.height() <= shell.window->height());

    for (const QSize size : {shell.window->size(), smallest}) {
        shell.window->resize(size);
        QTRY_COMPARE(shell.window->size(), size);
        QQuickItem *home = shell.find(QStringLiteral("homeScreen"));
        QQuickItem *area = shell.find(QStringLiteral("homeArea"));
        QTRY_COMPARE(home->height(), qreal(size.height()));
        const QRectF areaRect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        QCOMPARE(areaRect.bottom(), qreal(size.height()));
        QQuickItem *button = shell.find(QStringLiteral("powerButton"));
        const QPointF centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2));
        QCOMPARE(centre.y(), areaRect.center().y() - 20);

        QQuickItem *slider = shell.find(QStringLiteral("tipsSlider"));
        QTRY_VERIFY(slider->isVisible());
        QTRY_COMPARE(slider->height(), slider->property("wantedHeight").toReal());
        QVERIFY2(slider->height() >= 78, qPrintable(QString::number(slider->height())));
        // The card ends above the button's rings.
        const QRectF card = slider->mapRectToScene(QRectF(0, 0, slider->width(), slider->height()));
        QVERIFY(card.bottom() <= centre.y() - 88 + 0.5);
    }
}

void TestShell::noticeShowsLongMessageWhole_data()
{
    addLanguageRows();
}

// The longest message the client shows, the certificate advice, at the
// window's default width: every line of it is on the card.
void TestShell::noticeShowsLongMessageWhole()
{
    QFETCH(bool, russian);
    const RussianWhile language(russian);
    QVERIFY(language.installed() == russian);
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowExposed(shell.window));
    shell.singletons->notices().showSnack(QStringLiteral("HandshakeException: CERTIFICATE_VERIFY_FAILED"));
    const QString advice = shell.singletons->notices().text();
    QVERIFY(advice.contains(russian ? QStringLiteral("поддержку") : QStringLiteral("contact support")));

    QQuickItem *notice = shell.find(QStringLiteral("notice"));
    QQuickItem *text = shell.find(QStringLiteral("noticeText"));
    QVERIFY(notice && text);
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(text->property("text").toString(), advice);
    QVERIFY(!text->property("truncated").toBool());
    QVERIFY(text->property("lineCount").toInt() >= 3);
    const QRectF card = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
    const QRectF lines = text->mapRectToScene(QRectF(0, 0, text->width(), text->property("contentHeight").toReal()));
    QVERIFY(card.contains(lines));
    // 12 px under the top, 20 px from each side, inside the window.
    QCOMPARE(card.top(), 12.0);
    QCOMPARE(card.left(), 20.0);
    QCOMPARE(card.right(), shell.window->width() - 20.0);
    QVERIFY(card.bottom() < shell.window->height() / 2);
}

void TestShell::settingsClearOfNavBar_data()
{
    addLanguageRows();
}

// The settings screen's links, at the default and the smallest window: above
// the navigation bar, and each label whole.
void TestShell::settingsClearOfNavBar()
{
    QFETCH(bool, russian);
    const RussianWhile language(russian);
    QVERIFY(language.installed() == russian);
    Shell shell(allLinks);
    QVERIFY(QTest::qWaitForWindowExposed(shell.window));
    shell.navigate(2);
    QTRY_COMPARE(shell.route(), QStringLiteral("/settings"));
    QQuickItem *bar = shell.find(QStringLiteral("navBar"));
    QVERIFY(bar);
    for (const QSize size : {shell.window->size(), shell.window->minimumSize()}) {
        shell.window->resize(size);
        QTRY_COMPARE(shell.window->size(), size);
        QQuickItem *links = shell.find(QStringLiteral("linksRow"));
        QVERIFY(links);
        QTRY_VERIFY(links->mapRectToScene(QRectF(0, 0, links->width(), links->height())).bottom()
                    <= bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).top());
        int shown = 0;
        for (const char *name : {"shareButton", "siteButton", "channelButton", "supportButton"}) {
            QQuickItem *button = shell.find(QString::fromLatin1(name));
            QVERIFY(button);
            if (!button->isVisible())
                continue;
            ++shown;
            auto *label = button->property("contentItem").value<QQuickItem *>();
            QVERIFY(label);
            QVERIFY2(!label->property("truncated").toBool(), qPrintable(label->property("text").toString()));
        }
        QCOMPARE(shown, 4);
    }
}

// A page that leaves the stack is destroyed: after many trips between the
// routes only home and the route on top of it are alive.
void TestShell::routePagesGoWhenTheyLeave()
{
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowExposed(shell.window));
    QObject *home = shell.currentPage();
    QVERIFY(home);
    QList<QPointer<QObject>> pages{home};
    const QList<std::pair<int, QString>> trip{{1, QStringLiteral("/profile")}, {2, QStringLiteral("/settings")}, {0, QStringLiteral("/")}};
    int opensAboveHome = 0;
    for (int step = 0; step < 20; ++step) {
        const auto &[screen, route] = trip.at(step % trip.size());
        QVERIFY2(shell.open(screen, route), qPrintable(route));
        if (screen != 0)
            ++opensAboveHome;
        if (!pages.contains(shell.currentPage()))
            pages.append(shell.currentPage());
    }
    QCOMPARE(shell.route(), QStringLiteral("/settings"));
    QCOMPARE(pages.size(), 1 + opensAboveHome); // each route opened above home got a page of its own
    const auto alive = [&] { return std::count_if(pages.cbegin(), pages.cend(), [](const QPointer<QObject> &page) { return !page.isNull(); }); };
    QTRY_COMPARE(alive(), 2);
    QCOMPARE(shell.currentPage(), pages.last().data());
    QVERIFY(!pages.first().isNull()); // home, never rebuilt
}

// Profile visited twice: each dialog opens once, one Cancel leaves none, and
// "OK" on the add-device dialog closes it.
void TestShell::revisitedProfileOpensEachDialogOnce()
{
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowActive(shell.window));
    QVERIFY(shell.open(1, QStringLiteral("/profile")));
    QVERIFY(shell.open(0, QStringLiteral("/")));
    QVERIFY(shell.open(1, QStringLiteral("/profile")));
    QQuickItem *content = shell.window->contentItem();

    QList<QQuickItem *> buttons = shownItems(content, QStringLiteral("loginByCodeButton"));
    QCOMPARE(buttons.size(), 1);
    shell.click(buttons.first());
    QTRY_COMPARE(shownItems(content, QStringLiteral("codeLoginDialog")).size(), 1);
    QList<QQuickItem *> cancel = shownItems(content, QStringLiteral("cancelButton"));
    QCOMPARE(cancel.size(), 1);
    shell.click(cancel.first());
    QTRY_VERIFY(shownItems(content, QStringLiteral("codeLoginDialog")).isEmpty());

    buttons = shownItems(content, QStringLiteral("addDeviceButton"));
    QCOMPARE(buttons.size(), 1);
    shell.click(buttons.first());
    QTRY_COMPARE(shownItems(content, QStringLiteral("addDeviceDialog")).size(), 1);
    const QList<QQuickItem *> ok = shownItems(content, QStringLiteral("okButton"));
    QCOMPARE(ok.size(), 1);
    shell.click(ok.first());
    QTRY_VERIFY(shownItems(content, QStringLiteral("addDeviceDialog")).isEmpty());
    QVERIFY(!shell.singletons->profile().addDeviceDialog()->isOpen());
}

// An open dialog lies over a blurred copy of the page: the header's letters
// no longer have sharp edges, yet their colour still shows. The header is
// clear of the dialog.
void TestShell::dialogBlursThePageBehind()
{
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowExposed(shell.window));
    QVERIFY(shell.open(1, QStringLiteral("/profile")));
    QQuickItem *header = shell.find(QStringLiteral("headerSection"));
    QVERIFY(header);
    const QRect headerRect = header->mapRectToScene(QRectF(0, 0, header->width(), header->height())).toAlignedRect();
    const QImage page = shell.window->grabWindow();
    const int sharp = sharpestStep(page, headerRect);
    const double tint = warmth(page, headerRect);
    QVERIFY2(tint > 4, qPrintable(QString::number(tint)));
    QVERIFY2(sharp > 120, qPrintable(QString::number(sharp)));

    shell.singletons->profile().codeLoginDialog()->open();
    QQuickItem *dialog = nullptr;
    QTRY_VERIFY((dialog = shownItems(shell.window->contentItem(), QStringLiteral("codeLoginDialog")).value(0)));
    QVERIFY(!dialog->mapRectToScene(QRectF(0, 0, dialog->width(), dialog->height())).intersects(headerRect));
    // The copy is drawn from the frame after the one that opened the dialog.
    QImage behind;
    int blurred = sharp;
    QTRY_VERIFY2((blurred = sharpestStep(behind = shell.window->grabWindow(), headerRect)) < sharp / 6,
                 qPrintable(QStringLiteral("%1 against %2").arg(blurred).arg(sharp)));
    // Still the page, the right way up, under the veil (which takes 45 %):
    // a backdrop that lost the copy shows the grey surface there.
    const double blurredTint = warmth(behind, headerRect);
    QVERIFY2(blurredTint > tint / 4, qPrintable(QStringLiteral("%1 against %2").arg(blurredTint).arg(tint)));
}

// Return (and the keypad's Enter) on a focused navigation button opens its
// route, as Space does.
void TestShell::returnPressesNavigationButton()
{
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowActive(shell.window));
    shell.find(QStringLiteral("navSettings"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(shell.window, Qt::Key_Return);
    QTRY_COMPARE(shell.route(), QStringLiteral("/settings"));
    QTRY_VERIFY(!shell.stack()->property("busy").toBool());
    shell.find(QStringLiteral("navProfile"))->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(shell.window, Qt::Key_Enter, Qt::KeypadModifier);
    QTRY_COMPARE(shell.route(), QStringLiteral("/profile"));
}

// The settings screen by keyboard alone: Tab reaches every switch, which
// then shows a ring, and Space stores its choice; Tab reaches the App ID,
// and Return copies it.
void TestShell::settingsByKeyboard()
{
    Shell shell(allLinks);
    QVERIFY(QTest::qWaitForWindowActive(shell.window));
    QVERIFY(shell.open(2, QStringLiteral("/settings")));
    QQuickItem *connectRow = shell.find(QStringLiteral("connectOnStartSwitch"));
    QVERIFY(connectRow);
    QQuickItem *connectSwitch = findItem(connectRow, QStringLiteral("switch"));
    QVERIFY(connectSwitch);

    QStringList reached;
    QQuickItem *focused = nullptr;
    for (int press = 0; press < 20 && focused != connectSwitch; ++press) {
        QTest::keyClick(shell.window, Qt::Key_Tab);
        focused = shell.window->activeFocusItem();
    }
    QCOMPARE(focused, connectSwitch);
    QVERIFY(findItem(connectSwitch, QStringLiteral("focusRing"))->isVisible());
    QVERIFY(!shell.env.prefs->connectOnStart());
    QTest::keyClick(shell.window, Qt::Key_Space);
    QTRY_VERIFY(shell.env.prefs->connectOnStart());
    QVERIFY(connectSwitch->property("checked").toBool());
    QTest::keyClick(shell.window, Qt::Key_Space);
    QTRY_VERIFY(!shell.env.prefs->connectOnStart());

    QQuickItem *appId = shell.find(QStringLiteral("appIdBox"));
    QVERIFY(appId);
    for (int press = 0; press < 20 && focused != appId; ++press) {
        QTest::keyClick(shell.window, Qt::Key_Tab);
        focused = shell.window->activeFocusItem();
    }
    QCOMPARE(focused, appId);
    QVERIFY(findItem(appId, QStringLiteral("focusRing"))->isVisible());
    QTest::keyClick(shell.window, Qt::Key_Return);
    QTRY_COMPARE(shell.singletons->notices().text(), QStringLiteral("ID copied to clipboard"));
}

// Assistive technology's Toggle sets `checked` without `toggled`: the choice
// is stored all the same, and the switch reads as checked.
void TestShell::switchToggledByAssistiveTechnology()
{
    Shell shell(allLinks);
    QVERIFY(QTest::qWaitForWindowExposed(shell.window));
    QVERIFY(shell.open(2, QStringLiteral("/settings")));
    QQuickItem *hideSwitch = findItem(shell.find(QStringLiteral("hideOnStartSwitch")), QStringLiteral("switch"));
    QVERIFY(hideSwitch);
    QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(hideSwitch);
    QVERIFY(accessible && accessible->actionInterface());
    QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Hide at start"));
    QVERIFY(accessible->state().checkable);
    QVERIFY(!accessible->state().checked);
    QVERIFY(!shell.env.prefs->hideOnStart());

    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(shell.env.prefs->hideOnStart());
    QVERIFY(accessible->state().checked);
    QVERIFY(shell.singletons->settings().hideOnStart());

    accessible->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QTRY_VERIFY(!shell.env.prefs->hideOnStart());
    QVERIFY(!accessible->state().checked);
}

// The page behind a modal dialog is hidden while the dialog shows, and shown
// again when it closes, also when the dialog goes with its page (here the
// profile screen the application opens takes the place of settings).
void TestShell::pageBehindADialogShowsAgain()
{
    Shell shell(allLinks);
    QVERIFY(QTest::qWaitForWindowActive(shell.window));
    QVERIFY(shell.open(2, QStringLiteral("/settings")));
    QQuickItem *content = qobject_cast<QQuickItem *>(shell.shell)->parentItem();
    QVERIFY(content && content->isVisible());

    shell.singletons->settings().handleSupportLinks();
    QTRY_VERIFY(!content->isVisible());
    QTest::keyClick(shell.window, Qt::Key_Escape);
    QTRY_VERIFY(content->isVisible());

    shell.singletons->settings().handleSupportLinks();
    QTRY_VERIFY(!content->isVisible());
    shell.connection.requirePurchase();
    QTRY_COMPARE(shell.route(), QStringLiteral("/profile"));
    QTRY_VERIFY(content->isVisible());
    QVERIFY(shownItems(shell.window->contentItem(), QStringLiteral("profileScreen")).size() == 1);
}

// The home page is hidden while the consent dialog shows; once it is
// answered, home has the keyboard again and Enter connects.
void TestShell::enterWorksAfterTheConsentDialog()
{
    Shell shell(siteOnly);
    QVERIFY(QTest::qWaitForWindowActive(shell.window));
    shell.env.state->setVpnState(TunnelStage::Disconnected);
    QQuickItem *content = qobject_cast<QQuickItem *>(shell.shell)->parentItem();
    shell.singletons->prompts().showConsentDialog();
    QTRY_VERIFY(!content->isVisible());
    QTest::keyClick(shell.window, Qt::Key_Return);
    QCOMPARE(shell.connection.connects, 0); // the page behind takes no keys

    shell.singletons->prompts().allow();
    QTRY_VERIFY(content->isVisible());
    QTRY_VERIFY(shell.find(QStringLiteral("powerButtonScope"))->hasActiveFocus());
    QTest::keyClick(shell.window, Qt::Key_Return);
    QCOMPARE(shell.connection.connects, 1);
}

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
