/*
 * Checks how the window controller shows, hides and closes the window, and what it does when the
 * manager refuses. The fake manager keeps the window's state, lists the calls it receives and
 * fails those named in its failing set, so tests compare both the resulting state and the order of
 * calls. Beside the manager's state the controller keeps its own record of visibility, which
 * serves as the answer when the manager cannot be asked. Window events change that record from
 * attach() until detach(). Failures end up in the log and do not come out of the controller's
 * methods as errors.
 */
#include "fakedesktop.h"

#include "../connection/controllerfixture.h"
#include "desktop/windowcontroller.h"

#include <QSignalSpy>
#include <QTest>

// The main window's handling against a window manager that can fail any call.
class TestWindowController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void showAtStart_data();
    void showAtStart();
    void startsWithVisibilityFromHideOnStart();
    void activeForTray_data();
    void activeForTray();
    void hideFailureStillCountsAsHidden();
    void showFromMinimizedRestoresAndKeepsClosePrevention();
    void showFailureKeepsClosePreventionOn();
    void showWithoutClosePreventionLeavesItOff();
    void windowEventsTrackVisibility();
    void closeHidesToTray();
    void closeWithoutTrayAsksToQuit();
    void attachHoldsBackTheCloseButton();
};

void TestWindowController::showAtStart_data()
{
    QTest::addColumn<bool>("hideOnStart");
    // Showing adds "show" and "focus" after the manager is ready; hiding at start simply stops
    // there and makes no "hide" call.
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("shown") << false << QStringList{"init", "ready", "show", "focus"};
    QTest::newRow("hide at start") << true << QStringList{"init", "ready"};
}

void TestWindowController::showAtStart()
{
    QFETCH(bool, hideOnStart);
    QFETCH(QStringList, calls);
    FakeWindowManager manager;
    // Starts hidden, so that a visible window can only be the result of the call.
    manager.visible = false;
    runToEnd(WindowController::showAtStart(&manager, hideOnStart));
    QCOMPARE(manager.calls, calls);
    QCOMPARE(manager.visible, !hideOnStart);

    // A manager that fails is logged, never thrown out of start-up.
    FakeWindowManager broken;
    broken.failing = {QStringLiteral("show")};
    LogCapture log;
    // The log line joins the controller's own words with the error's text, "show failed", so the
    // check covers both the catching and the message.
    const auto outcome = runToEnd(WindowController::showAtStart(&broken, false));
    QVERIFY(!outcome.error);
    QVERIFY(log.contains(QStringLiteral("Show window at start failed: show failed")));
}

void TestWindowController::startsWithVisibilityFromHideOnStart()
{
    FakeWindowManager manager;
    // The record is the opposite of hideOnStart and is set in the constructor, before the manager
    // is asked anything.
    QCOMPARE(WindowController(&manager, false).isWindowVisible(), true);
    QCOMPARE(WindowController(&manager, true).isWindowVisible(), false);
}

// The window counts as active only when it is visible, not minimised and focused. One failed
// question throws away the answers already given: in the last row the manager reports a visible
// window, but the focus is unknown and the record says hidden, so the result is false.
void TestWindowController::activeForTray_data()
{
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("minimized");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QString>("failing");
    QTest::addColumn<bool>("lastKnownVisible");
    QTest::addColumn<bool>("active");

    QTest::newRow("in front") << true << false << true << QString() << true << true;
    QTest::newRow("hidden") << false << false << false << QString() << true << false;
    QTest::newRow("minimised") << true << true << false << QString() << true << false;
    QTest::newRow("behind another window") << true << false << false << QString() << true << false;
    QTest::newRow("cannot ask, last known shown") << true << false << true << "isVisible" << true << true;
    QTest::newRow("cannot ask, last known hidden") << true << false << true << "init" << false << false;
    QTest::newRow("focus unknown, last known hidden") << true << false << true << "isFocused" << false << false;
}

void TestWindowController::activeForTray()
{
    QFETCH(bool, visible);
    QFETCH(bool, minimized);
    QFETCH(bool, focused);
    QFETCH(QString, failing);
    QFETCH(bool, lastKnownVisible);
    QFETCH(bool, active);

    FakeWindowManager manager;
    manager.visible = visible;
    manager.minimizedState = minimized;
    manager.focusedState = focused;
    if (!failing.isEmpty())
        manager.failing.insert(failing);
    // The second argument is hideOnStart, so it is the negation of the visibility the controller
    // should remember.
    WindowController window(&manager, !lastKnownVisible);
    LogCapture log;
    // The value is optional, so this also proves that the call ended with an answer and not with
    // an error.
    QCOMPARE(runToEnd(window.isMainWindowActiveForTray()).value, std::optional<bool>(active));
    // The "init" call comes first in every row, and it is listed even where it is the call that
    // fails.
    QCOMPARE(manager.calls.value(0), QStringLiteral("init"));
    QCOMPARE(log.contains(QStringLiteral("Failed to check window active state: ") + failing + QStringLiteral(" failed")), !failing.isEmpty());
}

void TestWindowController::hideFailureStillCountsAsHidden()
{
    FakeWindowManager manager;
    manager.failing = {QStringLiteral("hide")};
    WindowController window(&manager, false);
    LogCapture log;
    QVERIFY(!runToEnd(window.hideMainWindowToTray()).error);
    // The record says hidden although the manager refused, so the tray will offer to show the
    // window if it cannot ask the manager.
    QCOMPARE(window.isWindowVisible(), false);
    QVERIFY(log.contains(QStringLiteral("Hide window to tray failed: hide failed")));
}

void TestWindowController::showFromMinimizedRestoresAndKeepsClosePrevention()
{
    FakeWindowManager manager;
    manager.minimizedState = true;
    manager.focusedState = false;
    manager.preventClose = true;
    WindowController window(&manager, true);
    runToEnd(window.showMainWindowFromTray());
    // Close prevention is lifted before the window is restored and put back as the last step.
    // "restore" is there only because "isMinimized" said yes.
    QCOMPARE(manager.calls, (QStringList{"init", "isPreventClose", "preventClose(off)", "isMinimized", "restore", "show", "focus", "preventClose(on)"}));
    QVERIFY(manager.preventClose);
    QVERIFY(!manager.minimizedState);
    QVERIFY(manager.visible && manager.focusedState);
    QVERIFY(window.isWindowVisible());
}

void TestWindowController::showFailureKeepsClosePreventionOn()
{
    FakeWindowManager manager;
    manager.visible = false;
    manager.preventClose = true;
    manager.failing = {QStringLiteral("show")};
    WindowController window(&manager, true);
    LogCapture log;
    QVERIFY(!runToEnd(window.showMainWindowFromTray()).error);
    // As with hiding, the record follows what was asked for and not whether the manager managed
    // it.
    QVERIFY(window.isWindowVisible());
    QVERIFY(log.contains(QStringLiteral("Show window from tray failed: show failed")));
    // The close button must still hide the window, not end the program.
    QVERIFY(manager.preventClose);
}

void TestWindowController::showWithoutClosePreventionLeavesItOff()
{
    FakeWindowManager manager;
    manager.visible = false;
    WindowController window(&manager, true);
    runToEnd(window.showMainWindowFromTray());
    // Prevention was off beforehand, so it is neither lifted nor set: showing restores the earlier
    // setting and does not turn it on by itself.
    QCOMPARE(manager.calls, (QStringList{"init", "isPreventClose", "isMinimized", "show", "focus"}));
    QVERIFY(!manager.preventClose);
}

void TestWindowController::windowEventsTrackVisibility()
{
    FakeWindowManager manager;
    WindowController window(&manager, false);
    runToEnd(window.attach());
    QSignalSpy changes(&window, &WindowController::windowStateChanged);

    manager.userMinimizes();
    QCOMPARE(window.isWindowVisible(), false);
    // Emitted directly, so the fake's own state stays minimised; the record has to follow the
    // event alone.
    Q_EMIT manager.restored();
    QCOMPARE(window.isWindowVisible(), true);
    manager.userMinimizes();
    manager.userFocuses();
    QCOMPARE(window.isWindowVisible(), true);
    manager.userFocusesAnotherWindow();
    // Losing the focus does not make the window hidden, yet it is still reported, since the tray's
    // label depends on focus.
    QCOMPARE(window.isWindowVisible(), true);
    // One signal for each event: minimise, restore, minimise, focus, focus lost, which makes 5.
    QCOMPARE(changes.size(), 5);

    // Once detached, the events no longer reach the controller.
    window.detach();
    manager.userMinimizes();
    QCOMPARE(window.isWindowVisible(), true);
    QCOMPARE(changes.size(), 5);
}

void TestWindowController::closeHidesToTray()
{
    FakeWindowManager manager;
    WindowController window(&manager, false);
    // Decides at a close whether the window may be hidden; the tests set it before attach(), so it
    // is in place for the first close event.
    window.setCanHideToTray([] { return true; });
    runToEnd(window.attach());
    QSignalSpy changes(&window, &WindowController::windowStateChanged);
    QSignalSpy quits(&window, &WindowController::quitRequested);
    manager.userCloses();
    // Polled, because hiding is started by the close event and nobody here can wait for it to end.
    QTRY_COMPARE(changes.size(), 1);
    QVERIFY(!manager.visible);
    QVERIFY(!window.isWindowVisible());
    // Still held back, so that the next close hides the window as well.
    QVERIFY(manager.preventClose);
    QCOMPARE(quits.size(), 0);
}

void TestWindowController::closeWithoutTrayAsksToQuit()
{
    FakeWindowManager manager;
    WindowController window(&manager, false);
    window.setCanHideToTray([] { return false; });
    runToEnd(window.attach());
    QSignalSpy quits(&window, &WindowController::quitRequested);
    manager.userCloses();
    QTRY_COMPARE(quits.size(), 1);
    // The controller only asks: it neither hides the window nor ends the program, and leaves both
    // to whoever listens to quitRequested.
    QVERIFY(manager.visible);
}

void TestWindowController::attachHoldsBackTheCloseButton()
{
    FakeWindowManager manager;
    WindowController window(&manager, false);
    runToEnd(window.attach());
    // Attaching makes this single call, without even an "init".
    QCOMPARE(manager.calls, QStringList{"preventClose(on)"});
    QVERIFY(manager.preventClose);

    // A manager that cannot hold it back is logged; the program goes on.
    FakeWindowManager broken;
    // The failing set takes the bare name, while the list of calls and the error text carry the
    // argument, as in "preventClose(on)".
    broken.failing = {QStringLiteral("preventClose")};
    WindowController other(&broken, false);
    LogCapture log;
    QVERIFY(!runToEnd(other.attach()).error);
    QVERIFY(log.contains(QStringLiteral("preventClose(on) failed")));
}

QTEST_GUILESS_MAIN(TestWindowController)
#include "tst_windowcontroller.moc"
