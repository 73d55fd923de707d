#include "realdesktop.h"

#include <QSet>
#include <QStandardPaths>
#include <QTest>

// The real program on a real X display (Xvfb) with a real XEmbed tray host
// (trayer): the icon docks, a left click opens the program's own menu, a
// right click connects, the first item hides and shows the window, and Quit
// ends the program with 0 whether a tunnel is up or not. In the sanitizer
// build the program's own sanitizers watch all of it.
class TestRealTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quitFromTheMenu_data();
    void quitFromTheMenu();
    void firstItemHidesAndShowsTheWindow();
    void rightClickConnectsWithoutMenu();

private:
    // Starts the program and waits for its icon in the tray.
    std::unique_ptr<TovraRun> startDocked(const QStringList &arguments, VirtualDisplay::Window &icon);
    // Opens the menu with a left click on the icon (again, if the click got
    // lost) and returns its window.
    VirtualDisplay::Window openMenu(const VirtualDisplay::Window &icon);
    // Clicks the menu's first or last item, and again while the menu stays
    // open (the click got lost), until `done`.
    bool pickItem(const VirtualDisplay::Window &menu, bool first, const std::function<bool()> &done);
    // The main window, when it is shown.
    VirtualDisplay::Window mainWindow() const;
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

std::unique_ptr<TovraRun> TestRealTray::startDocked(const QStringList &arguments, VirtualDisplay::Window &icon)
{
    // No session bus: the tray is trayer's, whatever the machine runs.
    QProcessEnvironment env = m_display.environment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + m_scratch.filePath(QStringLiteral("no-bus")));
    auto tovra = std::make_unique<TovraRun>(env, QStringList{QStringLiteral("--demo"), QStringLiteral("--verbose")} + arguments);
    if (!tovra->started())
        return tovra;
    waitFor(
        [&] {
            icon = m_display.dockedIcon();
            return !icon.id.isEmpty() || !tovra->running();
        },
        60000);
    return tovra;
}

VirtualDisplay::Window TestRealTray::mainWindow() const
{
    for (const VirtualDisplay::Window &w : m_display.visibleWindows()) {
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
