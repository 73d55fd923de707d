/*
 * Exercises the Qt versions of the window manager and the tray kit with real Qt objects. The
 * window tests attach a QWindow to a manager, act on either side and check that the other follows,
 * by state query or by signal. Manager calls are tasks, so runToEnd() finishes each one and
 * delivers its value or error. The remaining tests read the tray pictures image by image, ask for
 * an icon where no notification area exists, and work the menu through its QMenu.
 */
#include "../connection/controllerfixture.h"
#include "desktop/qttraykit.h"
#include "desktop/qtwindowmanager.h"

#include <QApplication>
#include <QIcon>
#include <QImageReader>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

// The Qt side of the desktop: the tray pictures as Qt reads them, the window
// manager over a real QWindow and the tray kit's menu, on the offscreen
// platform (which has no notification area).
class TestQtDesktop : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void trayPictures_data();
    void trayPictures();
    void closePreventionKeepsWindow();
    void showHideAndQueries();
    void minimiseAndRestoreEvents();
    void callsWithoutWindowFail();
    void noTrayMeansNoIcon();
    void menuHoldsItemsInOrder();
};

void TestQtDesktop::trayPictures_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("green");
    QTest::newRow("connected") << QStringLiteral(":/assets/green.ico") << true;
    QTest::newRow("other stages") << QStringLiteral(":/assets/red.ico") << false;
}

void TestQtDesktop::trayPictures()
{
    QFETCH(QString, path);
    QFETCH(bool, green);

    QImageReader reader(path);
    QCOMPARE(reader.format(), QByteArray("ico"));
    QList<int> sizes;
    // An icon file holds several images. The loop reads the current one before moving on, so the
    // first is not skipped.
    do {
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.width(), image.height());
        sizes.append(image.width());
        // The disc's colour between its rim and the power sign, and a clear
        // corner.
        const QColor disc = image.pixelColor(image.width() * 14 / 100, image.height() / 2);
        // The wanted colour has to lead by more than 60, so a grey or yellowish disc fails in both
        // rows.
        QVERIFY2(green ? disc.green() > disc.red() + 60 : disc.red() > disc.green() + 60, qPrintable(disc.name()));
        QCOMPARE(image.pixelColor(0, 0).alpha(), 0);
    } while (reader.jumpToNextImage());
    // Sorting makes the order inside the file irrelevant. The comparison then fails on a missing,
    // an extra or a repeated size.
    std::sort(sizes.begin(), sizes.end());
    QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 64}));

    const QIcon icon(path);
    QVERIFY(!icon.isNull());
    QCOMPARE(icon.pixmap(16, 16).width(), 16);
}

void TestQtDesktop::closePreventionKeepsWindow()
{
    QWindow window;
    QtWindowManager manager;
    // The manager works on a window it is given and does not own. Being declared after the window,
    // it is destroyed first.
    manager.setWindow(&window);
    QSignalSpy closes(&manager, &WindowManager::closeRequested);
    runToEnd(manager.show());
    QVERIFY(window.isVisible());

    runToEnd(manager.setPreventClose(true));
    // The value is an optional, so a call that failed and returned nothing does not pass for
    // false.
    QCOMPARE(runToEnd(manager.isPreventClose()).value, std::optional<bool>(true));
    // close() returns false when the window refuses the close event. The refusal has to be
    // announced once through closeRequested.
    QVERIFY(window.close() == false);
    QVERIFY(window.isVisible());
    QCOMPARE(closes.size(), 1);

    runToEnd(manager.setPreventClose(false));
    window.close();
    QVERIFY(!window.isVisible());
    // An allowed close sends no request, so the count is still the one from the refused attempt.
    QCOMPARE(closes.size(), 1);
}

void TestQtDesktop::showHideAndQueries()
{
    QWindow window;
    QtWindowManager manager;
    manager.setWindow(&window);
    QCOMPARE(runToEnd(manager.isVisible()).value, std::optional<bool>(false));
    int readyCalls = 0;
    runToEnd(manager.waitUntilReadyToShow([&readyCalls] { ++readyCalls; }));
    QCOMPARE(readyCalls, 1);
    runToEnd(manager.show());
    QCOMPARE(runToEnd(manager.isVisible()).value, std::optional<bool>(true));
    // Focus arrives through window events after show() has returned, so the query is repeated
    // until it says true.
    QTRY_COMPARE(runToEnd(manager.isFocused()).value, std::optional<bool>(true));
    runToEnd(manager.hide());
    QCOMPARE(runToEnd(manager.isVisible()).value, std::optional<bool>(false));
}

void TestQtDesktop::minimiseAndRestoreEvents()
{
    QWindow window;
    QtWindowManager manager;
    manager.setWindow(&window);
    runToEnd(manager.show());
    QSignalSpy minimised(&manager, &WindowManager::minimized);
    QSignalSpy restored(&manager, &WindowManager::restored);
    // The window is minimized behind the manager's back, so the signal has to come from watching
    // the window and not from a call to the manager.
    window.showMinimized();
    QTRY_COMPARE(minimised.size(), 1);
    QCOMPARE(runToEnd(manager.isMinimized()).value, std::optional<bool>(true));
    runToEnd(manager.restore());
    QTRY_COMPARE(restored.size(), 1);
    QCOMPARE(runToEnd(manager.isMinimized()).value, std::optional<bool>(false));
}

void TestQtDesktop::callsWithoutWindowFail()
{
    QtWindowManager manager;
    QCOMPARE(runToEnd(manager.ensureInitialized()).appError().kind(), AppError::Kind::State);
    QVERIFY(runToEnd(manager.isVisible()).error);
    {
        auto window = std::make_unique<QWindow>();
        // The window dies at the end of this block while it is still attached, and nobody tells
        // the manager.
        manager.setWindow(window.get());
    }
    // The window has gone: the manager says so instead of crashing.
    QVERIFY(runToEnd(manager.show()).error);
}

void TestQtDesktop::noTrayMeansNoIcon()
{
    // The test makes sense just where Qt finds no notification area, so this condition is checked
    // first.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QtTrayKit kit;
    LogCapture log;
    QVERIFY(kit.createIcon() == nullptr);
    // A missing tray is reported by a null icon and one log line, not by an exception.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.contains(QStringLiteral("running without a tray icon")));
}

void TestQtDesktop::menuHoldsItemsInOrder()
{
    QtTrayKit kit;
    auto menu = kit.createMenu();
    auto show = kit.createMenuItem(QStringLiteral("Show"));
    auto quit = kit.createMenuItem(QStringLiteral("Quit"));
    // The test keeps ownership of the items. They are declared after the menu and so are destroyed
    // before it.
    menu->addItem(show.get());
    menu->addSeparator();
    menu->addItem(quit.get());
    // The cast relies on QtTrayKit making a QtTrayMenu. It gives access to the actions: Show at 0,
    // the separator at 1, Quit at 2.
    QMenu *qmenu = static_cast<QtTrayMenu *>(menu.get())->menu();
    QCOMPARE(qmenu->actions().size(), 3);
    QVERIFY(qmenu->actions().at(1)->isSeparator());
    QVERIFY(!qmenu->actions().at(0)->isCheckable());

    // A label changed after the item was added has to reach the action already in the menu.
    show->setLabel(QStringLiteral("Hide"));
    QCOMPARE(qmenu->actions().at(0)->text(), QStringLiteral("Hide"));
    QSignalSpy clicks(quit.get(), &TrayMenuItem::clicked);
    qmenu->actions().at(2)->trigger();
    QCOMPARE(clicks.size(), 1);

    // An item freed first leaves the menu.
    quit.reset();
    // Show and the separator remain. An action left behind would still offer an item that no
    // longer exists.
    QCOMPARE(qmenu->actions().size(), 2);
}

// Creates a QApplication, which the QMenu used here needs.
QTEST_MAIN(TestQtDesktop)
#include "tst_qtdesktop.moc"
