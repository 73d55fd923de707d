/*
 * Checks when a ResumeWatcher makes the controller look at the tunnel again: on a return to the
 * foreground and on a network change, but not during start-up, during a connect or while offline.
 * The tests emit application states from a fake object or call the watcher's network slots
 * directly, then read the outcome from the captured log, the stage and the tunnel's counters. The
 * periodic health check is pushed out of the way, so that a health line in the log can be put down
 * to the re-check.
 */
#include "controllerfixture.h"

#include "desktop/resumewatcher.h"

// Stands in for a GUI application, whose state a console one lacks.
class FakeGuiApplication : public QObject
{
    Q_OBJECT
Q_SIGNALS:
    // Has the name and argument of QGuiApplication's own signal, which QCoreApplication lacks.
    void applicationStateChanged(Qt::ApplicationState state);
};

class TestResumeWatcher : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsOnlyAnApplicationWithState();
    void resumeRechecksTheTunnel_data();
    void resumeRechecksTheTunnel();
    void resumeIgnoredDuringStartupAndWhileBusy();
    void networkChangeRechecksOnceOnline();
};

namespace {

// Only the re-check runs a health check: the periodic one is far away.
Timings resumeTimings()
{
    Timings t = fastTimings();
    t.healthInterval = 10s;
    return t;
}

// Both texts must match the logged wording exactly. After a change of wording, the checks that a
// line is absent would pass without testing anything.
const QString kResumeLine = QStringLiteral("Checking the tunnel: the app is back in the foreground");
const QString kNetworkLine = QStringLiteral("Checking the tunnel: the network changed");

void connectAndWait(ControllerFixture &f)
{
    f.controller->startConnect();
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    QTRY_VERIFY(!f.controller->isBusy());
}

} // namespace

void TestResumeWatcher::followsOnlyAnApplicationWithState()
{
    ControllerFixture f;
    ResumeWatcher watcher(f.controller.get());
    FakeGuiApplication gui;
    QVERIFY(watcher.followApplication(&gui));
    // This test runs as a console application, like the headless client.
    QVERIFY(!watcher.followApplication(QCoreApplication::instance()));
    QVERIFY(!watcher.followApplication(nullptr));
}

void TestResumeWatcher::resumeRechecksTheTunnel_data()
{
    QTest::addColumn<bool>("droppedUnseen"); // else up but carrying nothing
    QTest::addColumn<TunnelStage>("expectedStage");
    QTest::addColumn<bool>("healthFailureLogged");
    QTest::newRow("the tunnel went down while asleep: rebuilt") << true << TunnelStage::Connected << false;
    QTest::newRow("the tunnel is up but carries nothing") << false << TunnelStage::Connected << true;
}

void TestResumeWatcher::resumeRechecksTheTunnel()
{
    QFETCH(bool, droppedUnseen);
    QFETCH(TunnelStage, expectedStage);
    QFETCH(bool, healthFailureLogged);
    ControllerFixture f(resumeTimings());
    ResumeWatcher watcher(f.controller.get());
    FakeGuiApplication gui;
    QVERIFY(watcher.followApplication(&gui));
    f.initialize();
    connectAndWait(f);

    if (droppedUnseen) {
        // The stage event is lost, as while the machine sleeps.
        const QSignalBlocker quiet(f.tunnel.get());
        // The fake tunnel is now down, but its signals are blocked, so the controller still
        // believes it is connected, as the check after this branch confirms.
        f.tunnel->reportStage(TunnelStage::Disconnected);
    } else {
        f.tunnel->setProbesAnswered(false);
    }
    QCOMPARE(f.stage(), TunnelStage::Connected);

    LogCapture log;
    Q_EMIT gui.applicationStateChanged(Qt::ApplicationInactive);
    // Leaving the foreground must not trigger a check; the pause gives a wrong one time to be
    // logged.
    QTest::qWait(50);
    QVERIFY(!log.contains(kResumeLine));
    Q_EMIT gui.applicationStateChanged(Qt::ApplicationActive);
    QTRY_VERIFY(log.contains(kResumeLine));
    // Two starts are expected: the first from connectAndWait, the second from the rebuild.
    if (droppedUnseen) {
        // Found down: brought back up with the block kept, as by the watchdog.
        QTRY_COMPARE_WITH_TIMEOUT(f.tunnel->startCount(), 2, 3000);
        f.waitUntilQuiet();
        QCOMPARE(f.tunnel->stopModes(), QList<TunnelStopMode>{TunnelStopMode::KeepProtection});
    }
    QTRY_COMPARE(f.stage(), expectedStage);
    QCOMPARE(f.controller->isWatchdogRunning(), expectedStage == TunnelStage::Connected);
    // One failure out of three is only logged, so in this row the stage stays Connected and the
    // watchdog goes on running.
    if (healthFailureLogged)
        QTRY_VERIFY(log.contains(QStringLiteral("VPN health check failed (1/3)")));
    else
        QVERIFY(!log.contains(QStringLiteral("VPN health check failed")));
}

void TestResumeWatcher::resumeIgnoredDuringStartupAndWhileBusy()
{
    ControllerFixture f(resumeTimings());
    ResumeWatcher watcher(f.controller.get());
    FakeGuiApplication gui;
    QVERIFY(watcher.followApplication(&gui));
    LogCapture log;

    // Start-up reads the stage itself.
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::late(100ms));
    // The configuration answer comes 100 ms late, so start-up is still under way when the signal
    // is emitted. The task is kept and run to its end afterwards.
    auto startup = f.controller->initialize();
    Q_EMIT gui.applicationStateChanged(Qt::ApplicationActive);
    QVERIFY(!runToEnd(std::move(startup)).error);
    QCOMPARE(f.stage(), TunnelStage::WaitingConnection);

    // A connect in flight sets the stage itself.
    f.service.clearBehaviours();
    // With no answer to the start, the connect stays in flight long enough for both signals to
    // arrive while the controller is busy.
    f.tunnel->script().answerStart = false;
    f.controller->startConnect();
    QVERIFY(f.controller->isBusy());
    Q_EMIT gui.applicationStateChanged(Qt::ApplicationInactive);
    Q_EMIT gui.applicationStateChanged(Qt::ApplicationActive);
    QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isBusy(), 2000);
    // The log was opened before start-up, so this one check covers both the start-up and the
    // connect.
    QVERIFY(!log.contains(kResumeLine));
    QCOMPARE(log.lines().filter(QStringLiteral("Plugin stage: ")).size(), 1); // start-up's own
}

void TestResumeWatcher::networkChangeRechecksOnceOnline()
{
    ControllerFixture f(resumeTimings());
    // The short 30 ms delay lets the 100 ms pauses below outlast it, so a check that was going to
    // run has run by then.
    ResumeWatcher watcher(f.controller.get(), 30ms);
    f.initialize();
    connectAndWait(f);
    LogCapture log;
    using Reachability = QNetworkInformation::Reachability;
    using Medium = QNetworkInformation::TransportMedium;

    // Off the network nothing is checked: a check could only fail.
    watcher.onReachabilityChanged(Reachability::Disconnected);
    watcher.onTransportMediumChanged(Medium::WiFi);
    QTest::qWait(100);
    QVERIFY(!log.contains(kNetworkLine));

    // Back online, a burst of changes makes one re-check.
    watcher.onReachabilityChanged(Reachability::Online);
    watcher.onTransportMediumChanged(Medium::Ethernet);
    QTRY_VERIFY(log.contains(kNetworkLine));
    QTest::qWait(100);
    // The count is taken after a further pause, so a second check from the same burst would show
    // up as 2.
    QCOMPARE(log.lines().filter(kNetworkLine).size(), 1);
    QTRY_VERIFY(log.contains(QStringLiteral("Plugin stage: connected")));
    QCOMPARE(f.stage(), TunnelStage::Connected);
}

QTEST_GUILESS_MAIN(TestResumeWatcher)
#include "tst_resumewatcher.moc"
