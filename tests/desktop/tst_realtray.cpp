#include "realdesktop.h"

#include <QSet>
#include <QStandardPaths>
#include <QTest>

// The real program on a real X display (Xvfb) with a real XEmbed tray host
// (trayer): the icon docks, a left click opens the program's own menu, a
// right click connects, the first item hides and shows the window, and Quit
// ends the program with 0 whether a tunnel is up or not, and whatever waits
// for the service. In the sanitizer build the program's own sanitizers watch
// all of it (a coroutine left suspended at the end is a leak).
class TestRealTray : public QObject
{
    Q_OBJECT

public:
    // What the user does before quitting, and how the quit comes.
    enum class Before { Nothing, ConnectFromIcon, AddDevice };
    enum class Quit { TrayMenu, Signal };

private Q_SLOTS:
    void initTestCase();
    void quitFromTheMenu_data();
    void quitFromTheMenu();
    void quitWhileAnOperationWaits_data();
    void quitWhileAnOperationWaits();
    void closeDuringSlowStart_data();
    void closeDuringSlowStart();
    void firstItemHidesAndShowsTheWindow();
    void rightClickConnectsWithoutMenu();

private:
    // Starts the program against the stand-in, misbehaving as `misbehave`
    // says (TOVRA_DEMO_MISBEHAVE), on the display with the tray or on another.
    std::unique_ptr<TovraRun> start(const QStringList &arguments, const QString &misbehave = QString());
    std::unique_ptr<TovraRun> start(const VirtualDisplay &display, const QStringList &arguments, const QString &misbehave);
    // Starts the program and waits for its icon in the tray.
    std::unique_ptr<TovraRun> startDocked(const QStringList &arguments, VirtualDisplay::Window &icon);
    // Waits for the icon in the tray while the program runs.
    bool waitForIcon(TovraRun &tovra, VirtualDisplay::Window &icon);
    // Opens the menu with a left click on the icon (again, if the click got
    // lost) and returns its window.
    VirtualDisplay::Window openMenu(const VirtualDisplay::Window &icon);
    // Clicks the menu's first or last item, and again while the menu stays
    // open (the click got lost), until `done`.
    bool pickItem(const VirtualDisplay::Window &menu, bool first, const std::function<bool()> &done);
    // The main window, when it is shown.
    VirtualDisplay::Window mainWindow() const { return mainWindow(m_display); }
    static VirtualDisplay::Window mainWindow(const VirtualDisplay &display);
    // Quit from the menu; the program must end cleanly.
    void quitThroughMenu(TovraRun &tovra, const VirtualDisplay::Window &icon);

    VirtualDisplay m_display;
    QTemporaryDir m_scratch;
};

void TestRealTray::initTestCase()
{
    for (const char *tool : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian packages xvfb, trayer, xdotool)").arg(QString::fromLatin1(tool))));
    }
    QVERIFY2(!qEnvironmentVariableIsEmpty("TOVRA_BINARY"), "TOVRA_BINARY is not set");
    const QString failure = m_display.start(true);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

std::unique_ptr<TovraRun> TestRealTray::start(const QStringList &arguments, const QString &misbehave)
{
    return start(m_display, arguments, misbehave);
}

std::unique_ptr<TovraRun> TestRealTray::start(const VirtualDisplay &display, const QStringList &arguments, const QString &misbehave)
{
    // No session bus: the tray is trayer's, whatever the machine runs.
    QProcessEnvironment env = display.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_scratch.filePath(QStringLiteral("no-bus")));
    env.insert(QStringLiteral("TOVRA_DEMO_MISBEHAVE"), misbehave);
    return std::make_unique<TovraRun>(env, QStringList{QStringLiteral("--demo"), QStringLiteral("--verbose")} + arguments);
}

bool TestRealTray::waitForIcon(TovraRun &tovra, VirtualDisplay::Window &icon)
{
    waitFor(
        [&] {
            icon = m_display.dockedIcon();
            return !icon.id.isEmpty() || !tovra.running();
        },
        60000);
    return !icon.id.isEmpty();
}

std::unique_ptr<TovraRun> TestRealTray::startDocked(const QStringList &arguments, VirtualDisplay::Window &icon)
{
    auto tovra = start(arguments);
    if (tovra->started())
        waitForIcon(*tovra, icon);
    return tovra;
}

VirtualDisplay::Window TestRealTray::mainWindow(const VirtualDisplay &display)
{
    for (const VirtualDisplay::Window &w : display.visibleWindows()) {
        if (w.geometry.height() > 200)
            return w;
    }
    return {};
}

VirtualDisplay::Window TestRealTray::openMenu(const VirtualDisplay::Window &icon)
{
    // A window that was not there before, below the tray and taller than a
    // tooltip.
    QSet<QString> before;
    for (const VirtualDisplay::Window &w : m_display.visibleWindows())
        before.insert(w.id);
    const auto clickIcon = [&] { m_display.click(icon.id, icon.geometry.center() - icon.geometry.topLeft()); };
    clickIcon();
    VirtualDisplay::Window menu;
    waitFor(
        [&] {
            for (const VirtualDisplay::Window &w : m_display.visibleWindows()) {
                if (!before.contains(w.id) && w.geometry.top() >= 20 && w.geometry.height() >= 50 && w.geometry.height() < 200)
                    menu = w;
            }
            return !menu.id.isEmpty();
        },
        60000, clickIcon, 10000);
    return menu;
}

bool TestRealTray::pickItem(const VirtualDisplay::Window &menu, bool first, const std::function<bool()> &done)
{
    const QPoint at(menu.geometry.left() + menu.geometry.width() / 3, first ? menu.geometry.top() + 10 : menu.geometry.bottom() - 10);
    const auto clickIfMenuOpen = [&] {
        for (const VirtualDisplay::Window &w : m_display.visibleWindows()) {
            if (w.id == menu.id)
                m_display.click(QString(), at);
        }
    };
    m_display.click(QString(), at);
    return waitFor(done, 120000, clickIfMenuOpen, 10000);
}

void TestRealTray::quitThroughMenu(TovraRun &tovra, const VirtualDisplay::Window &icon)
{
    const VirtualDisplay::Window menu = openMenu(icon);
    QVERIFY2(!menu.id.isEmpty(), tovra.report().constData());
    QVERIFY2(pickItem(menu, false, [&] { return !tovra.running(); }), tovra.report().constData());
    QVERIFY2(tovra.endedCleanly(), tovra.report().constData());
}

void TestRealTray::quitFromTheMenu_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("connect");

    QTest::newRow("connected") << QStringList{QStringLiteral("--connect")} << true;
    // The quit's disconnect ends at once, inside the menu's own signal.
    QTest::newRow("not connected") << QStringList{} << false;
    QTest::newRow("system tunnel, no service") << QStringList{QStringLiteral("--tunnel"), QStringLiteral("system"), QStringLiteral("--tunnel-socket"), QStringLiteral("/nonexistent/tovra-tunneld.sock")} << false;
}

void TestRealTray::quitFromTheMenu()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, connect);

    VirtualDisplay::Window icon;
    auto tovra = startDocked(arguments, icon);
    QVERIFY2(tovra->started(), "the program did not start");
    QVERIFY2(!icon.id.isEmpty(), tovra->report().constData());
    QVERIFY2(!tovra->log().contains("No system tray"), tovra->report().constData());
    // The icon is built at the end of start-up.
    if (connect)
        QVERIFY2(tovra->waitForLog("VPN stage changed from stream: connected", 120000), tovra->report().constData());

    quitThroughMenu(*tovra, icon);
    if (connect) {
        // The tunnel went down before the program ended.
        const QByteArray &log = tovra->log();
        const int connected = log.lastIndexOf("VPN stage changed from stream: connected");
        QVERIFY2(log.indexOf("VPN stage changed from stream: disconnected", connected) > connected, log.constData());
    }
}

void TestRealTray::quitWhileAnOperationWaits_data()
{
    QTest::addColumn<QString>("misbehave");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Before>("before");
    // The held request, as the stand-in logs it, and how many of it.
    QTest::addColumn<QByteArray>("held");
    QTest::addColumn<int>("count");
    QTest::addColumn<Quit>("quit");

    const QString configHeld = QStringLiteral("/api/config=hold");
    QTest::newRow("start-up configuration, SIGTERM")
        << configHeld << QStringList() << Before::Nothing << QByteArray("POST /api/config") << 1 << Quit::Signal;
    QTest::newRow("start-up fallback host, SIGTERM")
        << QStringLiteral("/api/config=close,/host.txt=hold") << QStringList() << Before::Nothing << QByteArray("GET /host.txt") << 1 << Quit::Signal;
    QTest::newRow("headless start-up configuration, SIGTERM")
        << configHeld << QStringList{QStringLiteral("--headless")} << Before::Nothing << QByteArray("POST /api/config") << 1 << Quit::Signal;
    // The icon comes once start-up has given up on its configuration; the
    // connect asks again.
    QTest::newRow("a connect's configuration, tray Quit")
        << configHeld << QStringList() << Before::ConnectFromIcon << QByteArray("POST /api/config") << 2 << Quit::TrayMenu;
    QTest::newRow("the add-device dialog's code, tray Quit")
        << QStringLiteral("/api/add-device=hold") << QStringList() << Before::AddDevice << QByteArray("POST /api/add-device") << 1 << Quit::TrayMenu;
}

void TestRealTray::quitWhileAnOperationWaits()
{
    QFETCH(QString, misbehave);
    QFETCH(QStringList, arguments);
    QFETCH(Before, before);
    QFETCH(QByteArray, held);
    QFETCH(int, count);
    QFETCH(Quit, quit);

    auto tovra = start(arguments, misbehave);
    QVERIFY2(tovra->started(), "the program did not start");
    VirtualDisplay::Window icon;
    if (quit == Quit::TrayMenu)
        QVERIFY2(waitForIcon(*tovra, icon), tovra->report().constData());

    std::function<void()> act;
    if (before == Before::ConnectFromIcon) {
        act = [&] { m_display.click(icon.id, icon.geometry.center() - icon.geometry.topLeft(), 3); };
    } else if (before == Before::AddDevice) {
        QVERIFY2(tovra->waitForLog("Config loaded successfully", 120000), tovra->report().constData());
        // The profile screen, then its "Add device" (the window is 420x760).
        act = [&] {
            const VirtualDisplay::Window window = mainWindow();
            m_display.click(window.id, QPoint(152, 712));
            m_display.click(window.id, QPoint(210, 301));
        };
    }
    const auto waiting = [&] { return tovra->log().count(held) >= count || !tovra->running(); };
    // A click that got lost is repeated until the request is out.
    const auto again = [&] {
        if (act && tovra->log().count(held) < count)
            act();
    };
    again();
    QVERIFY2(waitFor(waiting, 120000, again, 5000) && tovra->running(), tovra->report().constData());

    if (quit == Quit::TrayMenu) {
        quitThroughMenu(*tovra, icon);
    } else {
        tovra->requestEnd();
        QVERIFY2(tovra->waitForEnd(120000), tovra->report().constData());
        QVERIFY2(tovra->endedCleanly(), tovra->report().constData());
    }
    // The last of them was still held when the program ended.
    QVERIFY2(tovra->log().count("no answer within") < count, tovra->report().constData());
}

void TestRealTray::closeDuringSlowStart_data()
{
    QTest::addColumn<bool>("trayHost");

    QTest::newRow("a tray host") << true;
    QTest::newRow("no tray host") << false;
}

// The window closed while start-up still waits for its configuration (the
// icon comes only at its end): with a tray host it hides and stays hidden
// when the icon comes; with none the program quits.
void TestRealTray::closeDuringSlowStart()
{
    QFETCH(bool, trayHost);

    VirtualDisplay bare;
    if (!trayHost) {
        const QString failure = bare.start(false);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    const VirtualDisplay &display = trayHost ? m_display : bare;
    // Both the configuration and the fallback host document are held until
    // their time limits: start-up takes seconds.
    auto tovra = start(display, {}, QStringLiteral("/api/config=hold,/host.txt=hold"));
    QVERIFY2(tovra->started(), "the program did not start");
    VirtualDisplay::Window window;
    QVERIFY2(waitFor([&] {
        window = mainWindow(display);
        return !window.id.isEmpty() || !tovra->running();
    }, 60000) && !window.id.isEmpty(), tovra->report().constData());
    QVERIFY2(tovra->waitForLog("POST /api/config", 60000), tovra->report().constData());
    QVERIFY2(display.requestClose(window.id), tovra->report().constData());

    if (!trayHost) {
        QVERIFY2(tovra->waitForEnd(120000), tovra->report().constData());
        QVERIFY2(tovra->endedCleanly(), tovra->report().constData());
        QVERIFY2(tovra->log().contains("Window closed with no tray icon to bring it back: quitting"), tovra->report().constData());
        return;
    }
    QVERIFY2(waitFor([&] { return mainWindow().id.isEmpty() || !tovra->running(); }, 60000) && tovra->running(),
             tovra->report().constData());
    // Start-up ends: the icon docks, and the window stays where the user put it.
    VirtualDisplay::Window icon;
    QVERIFY2(waitForIcon(*tovra, icon), tovra->report().constData());
    QVERIFY2(tovra->waitForLog("The window was closed during start-up: it stays in the tray", 60000), tovra->report().constData());
    QVERIFY2(mainWindow().id.isEmpty(), tovra->report().constData());

    const VirtualDisplay::Window menu = openMenu(icon);
    QVERIFY2(!menu.id.isEmpty(), tovra->report().constData());
    QVERIFY2(pickItem(menu, true, [&] { return !mainWindow().id.isEmpty(); }), tovra->report().constData());
    quitThroughMenu(*tovra, icon);
}

void TestRealTray::firstItemHidesAndShowsTheWindow()
{
    VirtualDisplay::Window icon;
    auto tovra = startDocked({}, icon);
    QVERIFY2(!icon.id.isEmpty(), tovra->report().constData());
    QVERIFY2(waitFor([&] { return !mainWindow().id.isEmpty(); }, 60000), tovra->report().constData());

    // The window is in front: the menu, which takes the focus as it opens,
    // offers to hide it, and does.
    VirtualDisplay::Window menu = openMenu(icon);
    QVERIFY2(!menu.id.isEmpty(), tovra->report().constData());
    QVERIFY2(pickItem(menu, true, [&] { return mainWindow().id.isEmpty(); }), tovra->report().constData());

    // Hidden: the same item brings it back.
    menu = openMenu(icon);
    QVERIFY2(!menu.id.isEmpty(), tovra->report().constData());
    QVERIFY2(pickItem(menu, true, [&] { return !mainWindow().id.isEmpty(); }), tovra->report().constData());

    quitThroughMenu(*tovra, icon);
}

void TestRealTray::rightClickConnectsWithoutMenu()
{
    VirtualDisplay::Window icon;
    auto tovra = startDocked({}, icon);
    QVERIFY2(!icon.id.isEmpty(), tovra->report().constData());
    QVERIFY2(tovra->waitForLog("Config loaded successfully", 120000), tovra->report().constData());
    const int windowsBefore = int(m_display.visibleWindows().size());

    // A right click that got lost is repeated, but never once the connect began.
    const auto rightClick = [&] {
        if (!tovra->log().contains("VPN stage changed from stream: connecting"))
            m_display.click(icon.id, icon.geometry.center() - icon.geometry.topLeft(), 3);
    };
    rightClick();
    QVERIFY2(waitFor([&] { return tovra->log().contains("VPN stage changed from stream: connected"); }, 120000, rightClick, 10000),
             tovra->report().constData());
    // The XEmbed tray leaves the menu to the program, which opens it on the
    // left click only.
    QCOMPARE(int(m_display.visibleWindows().size()), windowsBefore);

    quitThroughMenu(*tovra, icon);
}

QTEST_GUILESS_MAIN(TestRealTray)
#include "tst_realtray.moc"
