/*
 * Checks what a user sees and can do through the tray: picture, tooltip, labels, clicks, hiding,
 * quitting, and what happens when the desktop gives no icon. Input goes in through the fakes (icon
 * clicks, menu picks, window events) or through the engine, and results are read back from the
 * fake icon, the menu's layout, the recorded exit codes and the tunnel's start and stop counts.
 * Start-up has a fixed order: the window controller is attached, the tray controller is made on
 * top of it, and only then is the icon built; closeDuringStartUp acts between those steps. Label
 * updates are started without being awaited, so a test polls for a change it expects and calls
 * settle() before it asserts that something stayed as it was.
 */
#include "fakedesktop.h"

#include "../connection/controllerfixture.h"
#include "core/localization.h"
#include "desktop/traycontroller.h"
#include "desktop/windowcontroller.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTranslator>

using namespace std::chrono_literals;

// The tray icon and its menu over the real connection engine (local service,
// simulated tunnel), a fake window manager and a fake tray kit.
struct TrayFixture {
    // The timings go into the engine as it is constructed, so a test that needs a longer limit has
    // to pass them here and cannot change them later through the fixture.
    explicit TrayFixture(Timings timings = fastTimings())
        : engine(timings)
    {
    }

    // The window's and the tray's controllers, as the program makes them
    // before start-up: the close button held back, no icon yet.
    void attach(bool hideOnStart = false)
    {
        // The tray controller takes the window controller as a raw pointer, so the window comes
        // first. Its attach() is run to the end before the tray exists, so a close event can
        // already be handled when the tray is made. closeDuringStartUp calls this before
        // engine.initialize(), so nothing here may rely on a started engine.
        window = std::make_unique<WindowController>(&manager, hideOnStart);
        runToEnd(window->attach());
        tray = std::make_unique<TrayController>(engine.state.get(), engine.controller.get(), window.get(), &kit);
    }

    // The end of start-up: the tray is built and the window shown.
    void finishStartUp(bool hideOnStart = false)
    {
        // Building the tray starts label updates that nobody awaits; without the wait a test could
        // read the menu before they have run.
        tray->buildTrayAndShowWindow(hideOnStart);
        settle();
    }

    // Starts the engine, then builds the tray as start-up does.
    void build(bool hideOnStart = false)
    {
        // The same hideOnStart goes to both steps: attach() seeds the window controller's record
        // of visibility with it, and finishStartUp() decides by it whether the window is shown.
        // Different values would make the record and the window disagree.
        engine.initialize();
        attach(hideOnStart);
        finishStartUp(hideOnStart);
    }

    // Lets the labels' updates (started, not awaited) run.
    static void settle() { QTest::qWait(20); }

    // Waits for the stage and then for the busy flag, because a right click is ignored while the
    // controller is busy, even if the stage already reads Connected.
    void connectAndWait()
    {
        engine.controller->startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(engine.stage(), TunnelStage::Connected, 3000);
        QTRY_VERIFY(!engine.controller->isBusy());
        settle();
    }

    // Without a menu this is an empty list, which the rows without icon or menu expect. In a full
    // menu the window item is at 0, the connection item at 2 and Quit at 4, with separators
    // between; tests read these places with value(), which gives an empty string when the list is
    // too short.
    QStringList layout() const { return kit.menu ? kit.menu->layout() : QStringList(); }
    // Looks an item up by the label it has at that moment, so "Hide" is no longer found once the
    // window is hidden. The result can be null, and callers that click it directly rely on the
    // label being current.
    FakeTrayMenuItem *item(const QString &label) const { return kit.menu ? kit.menu->item(label) : nullptr; }
    FakePlatform &platform() { return engine.env.platform; }

    // The order matters at the end: members are destroyed in reverse, so the tray controller goes
    // first, then the window controller, and only then the kit, the manager and the engine they
    // point to.
    ControllerFixture engine;
    FakeWindowManager manager;
    FakeTrayKit kit;
    std::unique_ptr<WindowController> window;
    std::unique_ptr<TrayController> tray;
};

// Qt Test runs a slot with a matching _data slot once per row, and each run makes a fixture of its
// own, so no engine, icon or window state passes from row to row.
class TestTrayController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void buildsIconAndMenuOnce();
    void partsThatCannotBeCreated_data();
    void partsThatCannotBeCreated();
    void pictureAndLabelsFollowStage_data();
    void pictureAndLabelsFollowStage();
    void leftClickOpensMenuWithWindowLabel_data();
    void leftClickOpensMenuWithWindowLabel();
    void rightClickConnectsAndDisconnects();
    void rightClickWhileBusyDoesNothing();
    void rightClickWhileAutoReconnectingDoesNothing();
    void doubleClickIsIgnored();
    void showItemHidesAndShows();
    void menuTakingFocusKeepsWindowLabel_data();
    void menuTakingFocusKeepsWindowLabel();
    void nativeMenuOpensWithCurrentLabels();
    void closeWhileConnectedKeepsTunnel();
    void quitFromTheMenu_data();
    void quitFromTheMenu();
    void quitDuringDisconnectWaitsForIt_data();
    void quitDuringDisconnectWaitsForIt();
    void startShowing_data();
    void startShowing();
    void closeWithoutTrayQuits();
    void closeDuringStartUp_data();
    void closeDuringStartUp();
    void noTrayTip_data();
    void noTrayTip();
    void tearDownFreesIcon();
    void texts_data();
    void texts();
};

// The menu layout has five entries but trayMenuItems() has three, since the two separators are not
// counted as items.
void TestTrayController::buildsIconAndMenuOnce()
{
    TrayFixture t;
    t.build();
    QVERIFY(t.kit.icon);
    QVERIFY(t.kit.icon->visible);
    QCOMPARE(t.kit.icon->image, QStringLiteral(":/assets/red.ico"));
    QCOMPARE(t.kit.icon->toolTip, QStringLiteral("Tovra - Disconnected"));
    QCOMPARE(t.kit.icon->menu.data(), t.kit.menu.data());
    QCOMPARE(t.layout(), (QStringList{"Hide", "-", "Connect", "-", "Quit"}));
    QCOMPARE(t.tray->trayMenuItems().size(), size_t(3));

    // Building again must change nothing: a second icon would raise iconsCreated to 2, and a
    // second filling of the menu would give more than three items.
    t.tray->buildTray();
    QCOMPARE(t.kit.iconsCreated, 1);
    QCOMPARE(t.tray->trayMenuItems().size(), size_t(3));
}

void TestTrayController::partsThatCannotBeCreated_data()
{
    QTest::addColumn<bool>("failIcon");
    QTest::addColumn<bool>("failMenu");
    // Numbers of the items the kit refuses to make, in order of creation: 0 is the window item, 1
    // the connection item, 2 Quit. Separators take no number and stay in place, so {1} gives
    // "Hide", "-", "-", "Quit".
    QTest::addColumn<QList<int>>("failItems");
    QTest::addColumn<QStringList>("layout");

    // Without an icon the menu is expected to be missing too, although failMenu is false.
    QTest::newRow("no icon") << true << false << QList<int>{} << QStringList{};
    QTest::newRow("no menu") << false << true << QList<int>{} << QStringList{};
    QTest::newRow("no show item") << false << false << QList<int>{0} << QStringList{"-", "Connect", "-", "Quit"};
    QTest::newRow("no toggle item") << false << false << QList<int>{1} << QStringList{"Hide", "-", "-", "Quit"};
    QTest::newRow("no quit item") << false << false << QList<int>{2} << QStringList{"Hide", "-", "Connect", "-"};
}

void TestTrayController::partsThatCannotBeCreated()
{
    QFETCH(bool, failIcon);
    QFETCH(bool, failMenu);
    QFETCH(QList<int>, failItems);
    QFETCH(QStringList, layout);

    TrayFixture t;
    t.kit.failIcon = failIcon;
    t.kit.failMenu = failMenu;
    t.kit.failItems = QSet<int>(failItems.begin(), failItems.end());
    t.build();
    // Only a missing icon leaves the controller without a tray; a missing menu or item does not
    // take the icon away.
    QCOMPARE(t.tray->trayIcon() == nullptr, failIcon);
    QCOMPARE(t.layout(), layout);

    // Everything the tray does still works, or quietly does nothing.
    t.engine.state->setVpnState(TunnelStage::Connected);
    runToEnd(t.tray->updateTrayMenu());
    if (t.kit.icon) {
        // Also reached without a menu: the picture still follows the stage, and a left click still
        // asks the icon to open, which the fake records.
        QCOMPARE(t.kit.icon->image, QStringLiteral(":/assets/green.ico"));
        t.kit.icon->leftClick();
        QTRY_COMPARE(t.kit.icon->openings.size(), 1);
    }
    // The connection item exists in the rows that drop item 0 or 2, and there it must have
    // followed the stage to "Disconnect".
    if (!failIcon && !failMenu && !failItems.contains(1))
        QCOMPARE(t.item(QStringLiteral("Disconnect")) != nullptr, true);
}

void TestTrayController::pictureAndLabelsFollowStage_data()
{
    QTest::addColumn<TunnelStage>("stage");
    QTest::addColumn<QString>("image");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("toggle");

    const QString red = QStringLiteral(":/assets/red.ico");
    const QString off = QStringLiteral("Tovra - Disconnected");
    // Connected is the one stage with the green picture and "Disconnect". The stages in between,
    // such as Connecting and Reconnect, look just like being disconnected.
    QTest::newRow("connected") << TunnelStage::Connected << QStringLiteral(":/assets/green.ico") << QStringLiteral("Tovra - Connected") << "Disconnect";
    QTest::newRow("connecting") << TunnelStage::Connecting << red << off << "Connect";
    QTest::newRow("disconnecting") << TunnelStage::Disconnecting << red << off << "Connect";
    QTest::newRow("disconnected") << TunnelStage::Disconnected << red << off << "Connect";
    QTest::newRow("no connection") << TunnelStage::NoConnection << red << off << "Connect";
    QTest::newRow("reconnect") << TunnelStage::Reconnect << red << off << "Connect";
}

void TestTrayController::pictureAndLabelsFollowStage()
{
    QFETCH(TunnelStage, stage);
    QFETCH(QString, image);
    QFETCH(QString, toolTip);
    QFETCH(QString, toggle);

    TrayFixture t;
    t.build();
    // From the other look, so that every row shows a change.
    t.engine.state->setVpnState(stage == TunnelStage::Connected ? TunnelStage::Disconnected : TunnelStage::Connected);
    t.engine.state->setVpnState(stage);
    // Picture, tooltip and the item's own label are read straight after setVpnState(), so they
    // have to change within that call. The menu's layout is checked only after settle(), because
    // its update is not awaited.
    QCOMPARE(t.kit.icon->image, image);
    QCOMPARE(t.kit.icon->toolTip, toolTip);
    QCOMPARE(t.tray->trayToggleItem()->label(), toggle);
    TrayFixture::settle();
    QCOMPARE(t.layout().value(2), toggle);
}

// The label is "Hide" only for a window that is visible, not minimised and focused. If the manager
// cannot be asked, the controller's last known visibility decides: in the last row the manager
// holds a visible, focused window, but the record says hidden, so the label is "Show".
void TestTrayController::leftClickOpensMenuWithWindowLabel_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("managerFails");
    QTest::addColumn<bool>("lastKnownVisible");
    QTest::addColumn<QString>("label");

    QTest::newRow("in front") << true << false << true << false << true << "Hide";
    QTest::newRow("hidden") << false << false << false << false << true << "Show";
    QTest::newRow("minimised") << true << true << false << false << true << "Show";
    QTest::newRow("behind another window") << true << false << false << false << true << "Show";
    QTest::newRow("manager fails, known shown") << false << false << false << true << true << "Hide";
    QTest::newRow("manager fails, known hidden") << true << false << true << true << false << "Show";
}

void TestTrayController::leftClickOpensMenuWithWindowLabel()
{
    QFETCH(bool, visible);
    QFETCH(bool, minimized);
    QFETCH(bool, focused);
    QFETCH(bool, managerFails);
    QFETCH(bool, lastKnownVisible);
    QFETCH(QString, label);

    TrayFixture t;
    // Hiding at start is the way to get a record that says hidden; the lines below then overwrite
    // what the manager itself reports.
    t.build(!lastKnownVisible);
    // Set on the fake without any event, so the controller can learn of it only by asking when the
    // icon is clicked. The failure is added after build(), which needs a working manager to show
    // the window.
    t.manager.visible = visible;
    t.manager.minimizedState = minimized;
    t.manager.focusedState = focused;
    if (managerFails)
        t.manager.failing = {QStringLiteral("isVisible")};
    t.kit.icon->leftClick();
    QTRY_COMPARE(t.kit.icon->openings.size(), 1);
    // The fake keeps the layout as it was at the moment of opening. A label corrected only after
    // the menu is open would therefore fail here.
    QCOMPARE(t.kit.icon->openings.first(), (QStringList{label, "-", "Connect", "-", "Quit"}));
}

// One gesture does both: from Disconnected it connects, from Connected it disconnects.
void TestTrayController::rightClickConnectsAndDisconnects()
{
    TrayFixture t;
    t.build();
    t.kit.icon->rightClick();
    QTRY_COMPARE_WITH_TIMEOUT(t.engine.stage(), TunnelStage::Connected, 3000);
    QTRY_COMPARE(t.layout().value(2), QStringLiteral("Disconnect"));
    QCOMPARE(t.kit.icon->image, QStringLiteral(":/assets/green.ico"));
    // The second click would be dropped if the connect were still finishing, and the wait for
    // Disconnected would then time out.
    QTRY_VERIFY(!t.engine.controller->isBusy());

    t.kit.icon->rightClick();
    QTRY_COMPARE_WITH_TIMEOUT(t.engine.stage(), TunnelStage::Disconnected, 3000);
    QTRY_COMPARE(t.layout().value(2), QStringLiteral("Connect"));
    QCOMPARE(t.kit.icon->image, QStringLiteral(":/assets/red.ico"));
    // One start and one stop in total show that neither click acted twice.
    QCOMPARE(t.engine.tunnel->startCount(), 1);
    QCOMPARE(t.engine.tunnel->stopCount(), 1);
}

void TestTrayController::rightClickWhileBusyDoesNothing()
{
    TrayFixture t;
    // Holds the connect back for 300 ms, so that the click lands while the controller is still
    // busy.
    t.engine.tunnel->script().connectDelay = 300ms;
    t.build();
    t.engine.controller->startConnect();
    QTRY_VERIFY(t.engine.controller->isBusy());
    t.kit.icon->rightClick();
    QTRY_COMPARE_WITH_TIMEOUT(t.engine.stage(), TunnelStage::Connected, 3000);
    QTRY_VERIFY(!t.engine.controller->isBusy());
    TrayFixture::settle();
    // The click must neither start a second connect nor be remembered and turned into a disconnect
    // later, which is why the counts are read only after the connect has ended and settled.
    QCOMPARE(t.engine.tunnel->startCount(), 1);
    QCOMPARE(t.engine.tunnel->stopCount(), 0);
    QCOMPARE(t.engine.stage(), TunnelStage::Connected);
}

void TestTrayController::rightClickWhileAutoReconnectingDoesNothing()
{
    Timings timings = fastTimings();
    // Gives the reconnect up to 600 ms to wait for the old tunnel to stop, leaving room for the
    // click inside that wait.
    timings.stopWaitLimit = 600ms;
    TrayFixture t(timings);
    t.build();
    t.connectAndWait();
    // The tunnel stops but keeps saying connected: the reconnect waits.
    t.engine.tunnel->script().stayConnected = true;
    t.engine.tunnel->setProbesAnswered(false);
    QTRY_VERIFY_WITH_TIMEOUT(t.engine.controller->isAutoReconnecting(), 3000);
    // Read once the reconnect is under way, since connecting and reconnecting have already moved
    // these counters; only a change after the click counts.
    const int starts = t.engine.tunnel->startCount();
    const int stops = t.engine.tunnel->stopCount();
    const int generation = t.engine.controller->connectGeneration();
    t.kit.icon->rightClick();
    TrayFixture::settle();
    QCOMPARE(t.engine.tunnel->startCount(), starts);
    QCOMPARE(t.engine.tunnel->stopCount(), stops);
    QCOMPARE(t.engine.controller->connectGeneration(), generation);
}

void TestTrayController::doubleClickIsIgnored()
{
    TrayFixture t;
    t.build();
    // A double click must do the work of neither button: no menu is opened and no connect is
    // started.
    t.kit.icon->doubleClick();
    TrayFixture::settle();
    QVERIFY(t.kit.icon->openings.isEmpty());
    QCOMPARE(t.engine.tunnel->startCount(), 0);
}

void TestTrayController::showItemHidesAndShows()
{
    TrayFixture t;
    t.build();
    // The same menu item is clicked both times; only its label differs, and the label tells which
    // action it takes. After each click the window, the controller's record and the label have to
    // agree.
    t.item(QStringLiteral("Hide"))->click();
    QTRY_COMPARE(t.layout().value(0), QStringLiteral("Show"));
    QVERIFY(!t.manager.visible);
    QVERIFY(!t.window->isWindowVisible());

    t.item(QStringLiteral("Show"))->click();
    QTRY_COMPARE(t.layout().value(0), QStringLiteral("Hide"));
    QVERIFY(t.manager.visible);
    QVERIFY(t.window->isWindowVisible());
}

// Opening the menu takes the focus from the window, which by the usual rule would turn "Hide" into
// "Show" while the menu is open. The label from the moment of opening must stay, and picking it
// must do what it says.
void TestTrayController::menuTakingFocusKeepsWindowLabel_data()
{
    QTest::addColumn<bool>("inFront");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("visibleAfter");

    QTest::newRow("in front: hides") << true << "Hide" << false;
    QTest::newRow("behind another window: shows") << false << "Show" << true;
}

void TestTrayController::menuTakingFocusKeepsWindowLabel()
{
    QFETCH(bool, inFront);
    QFETCH(QString, label);
    QFETCH(bool, visibleAfter);

    TrayFixture t;
    t.build();
    if (!inFront)
        t.manager.userFocusesAnotherWindow();
    TrayFixture::settle();
    // The open menu takes the focus: the window reports the loss.
    t.kit.icon->onOpen = [&t] { t.manager.userFocusesAnotherWindow(); };
    t.kit.icon->leftClick();
    QTRY_COMPARE(t.kit.icon->openings.size(), 1);
    QCOMPARE(t.kit.icon->openings.first().value(0), label);
    // Gives the update caused by the lost focus time to run; checking at once could pass before
    // the label had a chance to change.
    TrayFixture::settle();
    QCOMPARE(t.layout().value(0), label);

    QVERIFY(t.kit.menu->pick(label));
    // Both flags are needed: in the second row the window is visible all along, merely behind
    // another one, so only the focus shows that "Show" brought it forward.
    QTRY_COMPARE(t.manager.visible && t.manager.focusedState, visibleAfter);
    // Once acted on, the label follows the window again.
    QTRY_COMPARE(t.layout().value(0), visibleAfter ? QStringLiteral("Hide") : QStringLiteral("Show"));
}

void TestTrayController::nativeMenuOpensWithCurrentLabels()
{
    TrayFixture t;
    t.build();
    QCOMPARE(t.layout().value(0), QStringLiteral("Hide"));
    // Hidden with no event the tray heard of; then the desktop opens the
    // menu it draws, without a click reaching the program.
    t.manager.visible = false;
    // Here the label is refreshed after the menu has opened, as there is no click to refresh it
    // beforehand; hence the polling for "Show".
    t.kit.menu->open();
    QTRY_COMPARE(t.layout().value(0), QStringLiteral("Show"));
    QVERIFY(t.kit.menu->pick(QStringLiteral("Show")));
    QTRY_VERIFY(t.manager.visible);
    // No opening is recorded on the icon, so the new label came from the menu's own signal and not
    // from the click path.
    QVERIFY(t.kit.icon->openings.isEmpty());
}

void TestTrayController::closeWhileConnectedKeepsTunnel()
{
    TrayFixture t;
    t.build();
    t.connectAndWait();
    // Closing only hides the window while there is a tray: the tunnel is not stopped and no exit
    // is asked for.
    t.manager.userCloses();
    QTRY_COMPARE(t.layout().value(0), QStringLiteral("Show"));
    QVERIFY(!t.manager.visible);
    QCOMPARE(t.engine.stage(), TunnelStage::Connected);
    QCOMPARE(t.engine.tunnel->stopCount(), 0);
    QVERIFY(t.platform().exitCodes.isEmpty());
}

void TestTrayController::quitFromTheMenu_data()
{
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    // The disconnect ends at once, still inside the menu's own signal.
    QTest::newRow("not connected") << false;
}

void TestTrayController::quitFromTheMenu()
{
    QFETCH(bool, connected);

    TrayFixture t;
    t.build();
    if (connected)
        t.connectAndWait();
    const int configRequests = t.engine.configRequests();
    // This counter is shared by the whole program and not reset per fixture, so it is compared
    // with its value before the quit.
    const int destroyedBefore = FakeTrayAudit::destroyedInsideOwnSignal;
    // Both start at the value that would be wrong at exit, so the checks also fail if the exit
    // callback never runs.
    TunnelStage stageAtExit = TunnelStage::Connected;
    bool iconShownAtExit = true;
    // Taken inside the exit call, because the order is what matters: the tunnel must be down and
    // the icon gone before the program ends, not some time after.
    t.platform().onExit = [&](int) {
        stageAtExit = t.engine.stage();
        iconShownAtExit = t.kit.icon && t.kit.icon->visible;
    };
    t.kit.icon->leftClick();
    QTRY_COMPARE(t.kit.icon->openings.size(), 1);
    QVERIFY(t.kit.menu->pick(QStringLiteral("Quit")));
    // The list must be exactly one 0, so a repeated exit or another code fails.
    QTRY_COMPARE_WITH_TIMEOUT(t.platform().exitCodes, QList<int>{0}, 3000);
    QCOMPARE(FakeTrayAudit::destroyedInsideOwnSignal, destroyedBefore);
    QCOMPARE(stageAtExit, TunnelStage::Disconnected);
    QVERIFY(!iconShownAtExit);
    if (connected)
        QCOMPARE(t.engine.tunnel->stopCount(), 1);
    // Quitting must not ask for a new configuration.
    QCOMPARE(t.engine.configRequests(), configRequests);
    // The controller lets go of the icon at once, while the objects themselves live a little
    // longer, since the quit may still be running inside the menu's signal.
    QVERIFY(t.tray->trayIcon() == nullptr);
    // Freed once the event loop turns.
    QTRY_VERIFY(!t.kit.icon && !t.kit.menu);

    // A second quit while the first ends asks for nothing more.
    runToEnd(t.tray->onExitAppClicked());
    QCOMPARE(t.platform().exitCodes, QList<int>{0});
}

void TestTrayController::quitDuringDisconnectWaitsForIt_data()
{
    QTest::addColumn<bool>("rebuild"); // else the user's own disconnect
    // The stops the tunnel should have seen, in order. The user's disconnect already lifts the
    // protection, so quitting adds no stop of its own; a rebuild keeps it, so quitting needs a
    // second stop to lift it.
    QTest::addColumn<QList<TunnelStopMode>>("stops");
    QTest::newRow("the user's disconnect") << false << QList<TunnelStopMode>{TunnelStopMode::LiftProtection};
    QTest::newRow("the watchdog's rebuild: its kept block lifted")
        << true << QList<TunnelStopMode>{TunnelStopMode::KeepProtection, TunnelStopMode::LiftProtection};
}

void TestTrayController::quitDuringDisconnectWaitsForIt()
{
    QFETCH(bool, rebuild);
    QFETCH(QList<TunnelStopMode>, stops);
    TrayFixture t;
    // Stretches the stop to 150 ms so that Quit can be clicked while the stage is still
    // Disconnecting.
    t.engine.tunnel->script().stopDelay = 150ms;
    t.build();
    t.connectAndWait();
    TunnelStage stageAtExit = TunnelStage::Connected;
    bool blockingAtExit = true;
    t.platform().onExit = [&](int) {
        // Recorded at the exit itself: the quit has to wait for the running stop and must leave no
        // block behind.
        stageAtExit = t.engine.stage();
        blockingAtExit = t.engine.tunnel->isProtecting();
    };
    // Unanswered probes lead the watchdog to rebuild the connection by itself; otherwise the test
    // disconnects as the user would.
    if (rebuild)
        t.engine.tunnel->setProbesAnswered(false);
    else
        t.engine.controller->startDisconnect();
    QTRY_COMPARE_WITH_TIMEOUT(t.engine.stage(), TunnelStage::Disconnecting, 3000);
    t.item(QStringLiteral("Quit"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(t.platform().exitCodes, QList<int>{0}, 3000);
    QCOMPARE(stageAtExit, TunnelStage::Disconnected);
    QVERIFY(!blockingAtExit);
    QCOMPARE(t.engine.tunnel->stopModes(), stops);
}

void TestTrayController::startShowing_data()
{
    QTest::addColumn<bool>("hideOnStart");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("shown");

    QTest::newRow("shown") << false << true << true;
    QTest::newRow("hide at start") << true << true << false;
    // The wish to start hidden wins even when no icon can bring the window back.
    QTest::newRow("hide at start, no tray") << true << false << false;
    QTest::newRow("no tray") << false << false << true;
}

void TestTrayController::startShowing()
{
    QFETCH(bool, hideOnStart);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, shown);

    TrayFixture t;
    // The window starts out hidden, so being visible at the end can only come from start-up
    // showing it.
    t.manager.visible = false;
    t.kit.failIcon = !trayAvailable;
    t.build(hideOnStart);
    QCOMPARE(t.manager.calls.contains(QStringLiteral("show")), shown);
    QCOMPARE(t.manager.visible, shown);
    QCOMPARE(t.window->isWindowVisible(), shown);
}

void TestTrayController::closeWithoutTrayQuits()
{
    TrayFixture t;
    t.kit.failIcon = true;
    t.build();
    t.connectAndWait();
    t.manager.userCloses();
    // Without an icon a hidden window could not be reached again, so closing takes the full quit
    // path: the tunnel is stopped once, then the program exits with 0.
    QTRY_COMPARE_WITH_TIMEOUT(t.platform().exitCodes, QList<int>{0}, 3000);
    QCOMPARE(t.engine.stage(), TunnelStage::Disconnected);
    QCOMPARE(t.engine.tunnel->stopCount(), 1);
}

void TestTrayController::closeDuringStartUp_data()
{
    // Two separate answers: trayHost is what the kit says before there is an icon, and iconMade is
    // whether creating one then succeeds. The third row has them disagree.
    QTest::addColumn<bool>("trayHost"); // what the desktop says as the window closes
    QTest::addColumn<bool>("iconMade"); // at the end of start-up
    QTest::addColumn<bool>("quits");
    QTest::addColumn<bool>("shownAfterStartUp");

    QTest::newRow("a tray") << true << true << false << false;
    QTest::newRow("no tray") << false << false << true << false;
    // The tray went away before start-up ended: nothing else could bring
    // the window back.
    QTest::newRow("a tray that is gone at the end") << true << false << false << true;
}

// The window closed before start-up has built the icon: hidden when a tray
// will have one, quitting when there is none.
void TestTrayController::closeDuringStartUp()
{
    QFETCH(bool, trayHost);
    QFETCH(bool, iconMade);
    QFETCH(bool, quits);
    QFETCH(bool, shownAfterStartUp);

    TrayFixture t;
    t.kit.trayHost = trayHost;
    t.kit.failIcon = !iconMade;
    // Stops halfway through start-up: the close button is held back and the tray controller
    // exists, but the icon does not and the engine is not started.
    t.attach();
    t.manager.userCloses();
    TrayFixture::settle();
    if (quits) {
        // Quitting has to work without a started engine. The rest of start-up makes no sense after
        // it, so the test ends here.
        QTRY_COMPARE_WITH_TIMEOUT(t.platform().exitCodes, QList<int>{0}, 3000);
        return;
    }
    QVERIFY(!t.manager.visible);
    QVERIFY(t.platform().exitCodes.isEmpty());

    t.engine.initialize();
    // Forgets the calls made so far, so that a "show" found later comes from the end of start-up.
    t.manager.calls.clear();
    t.finishStartUp();
    QCOMPARE(t.tray->trayIcon() != nullptr, iconMade);
    // With an icon the window stays hidden although hideOnStart is false: the user's close
    // outweighs the default of showing it.
    QCOMPARE(t.manager.visible, shownAfterStartUp);
    QCOMPARE(t.manager.calls.contains(QStringLiteral("show")), shownAfterStartUp);
    QVERIFY(t.platform().exitCodes.isEmpty());
    if (!iconMade) {
        QCOMPARE(t.engine.state->tipsOverride(), TipList{TrayController::noTrayTip()});
        return;
    }
    // The tray brings it back, and from then on a close hides it as ever.
    QVERIFY(t.kit.menu->pick(QStringLiteral("Show")));
    QTRY_VERIFY(t.manager.visible);
    t.manager.userCloses();
    QTRY_VERIFY(!t.manager.visible);
    QVERIFY(t.platform().exitCodes.isEmpty());
}

void TestTrayController::noTrayTip_data()
{
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("warningShowing");
    QTest::addColumn<bool>("tipShown");

    // The tip appears only when no icon could be made and no other tip is showing. A warning
    // already there is kept, not replaced or added to.
    QTest::newRow("no tray") << false << false << true;
    QTest::newRow("no tray, a warning showing") << false << true << false;
    QTest::newRow("tray") << true << false << false;
}

void TestTrayController::noTrayTip()
{
    QFETCH(bool, trayAvailable);
    QFETCH(bool, warningShowing);
    QFETCH(bool, tipShown);

    TrayFixture t;
    t.kit.failIcon = !trayAvailable;
    const TipList warning{{QStringLiteral("Warning"), QStringLiteral("Permission is required")}};
    // Has to be in place before build(), since the tip is decided while the tray is built.
    if (warningShowing)
        t.engine.state->setTipsOverride(warning);
    t.build();
    const TipList expected = tipShown ? TipList{TrayController::noTrayTip()} : warningShowing ? warning : TipList{};
    QCOMPARE(t.engine.state->tipsOverride(), expected);
}

void TestTrayController::tearDownFreesIcon()
{
    TrayFixture t;
    t.build();
    QVERIFY(t.kit.icon && t.kit.menu);
    // Destroying the controller frees icon and menu at once, with no turn of the event loop,
    // unlike quitting from the menu. The kit's pointers turn null when their objects are deleted.
    t.tray.reset();
    QVERIFY(!t.kit.icon);
    QVERIFY(!t.kit.menu);
}

void TestTrayController::texts_data()
{
    QTest::addColumn<QString>("language");
    // Ordered as texts() collects them; a new label has to be added at the same place in both rows
    // and there.
    QTest::addColumn<QStringList>("texts");

    QTest::newRow("en") << "en" << QStringList{"Show", "Hide", "Connect", "Disconnect", "Quit", "Tovra - Connected", "Tovra - Disconnected",
                                               "No notification area", "This desktop shows no tray icon for Tovra, so closing the window quits Tovra."};
    QTest::newRow("ru") << "ru" << QStringList{"Показать", "Скрыть", "Включить", "Выключить", "Выход", "Tovra - Подключено", "Tovra - Отключено",
                                               "Нет области уведомлений", "На этом рабочем столе у Tovra нет значка в области уведомлений, поэтому закрытие окна завершает Tovra."};
}

void TestTrayController::texts()
{
    QFETCH(QString, language);
    QFETCH(QStringList, texts);

    // Installed before any label is asked for, as the labels are translated when they are called.
    // It is owned here, and a QTranslator removes itself from the application when destroyed, so
    // one row's language does not reach the next.
    std::unique_ptr<QTranslator> translator(Localization::installTranslator(QCoreApplication::instance(), language));
    QStringList actual{TrayController::showLabel(false), TrayController::showLabel(true),
                       TrayController::toggleLabel(TunnelStage::Disconnected), TrayController::toggleLabel(TunnelStage::Connected),
                       TrayController::quitLabel(), TrayController::toolTip(TunnelStage::Connected),
                       TrayController::toolTip(TunnelStage::Disconnected)};
    // The tip adds two strings, title and then text, which makes nine with the seven above.
    actual += TrayController::noTrayTip();
    QCOMPARE(actual, texts);
}

// No display is needed: window manager and tray are fakes, so a plain core application is enough.
QTEST_GUILESS_MAIN(TestTrayController)
#include "tst_traycontroller.moc"
