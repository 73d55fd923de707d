#include "controllerfixture.h"

#include <QSignalSpy>

// Operations that overlap at their waits, against a tunnel that refuses a
// start while it is up (as the real service does): what each one may and
// may not overwrite of the others.
class TestControllerRaces : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stageAnswerOlderThanAnEventIsDropped_data();
    void stageAnswerOlderThanAnEventIsDropped();
    void settingsReconnectYieldsToTheUsersConnect();
    void stageEventDuringAConnectsFetch_data();
    void stageEventDuringAConnectsFetch();
    void smartVpnFlipDuringAConnectIsApplied_data();
    void smartVpnFlipDuringAConnectIsApplied();
    void regionChosenDuringAConnectIsApplied();
    void quitDuringADisconnectEndsOnceItIsDone();
};

namespace {

QString allowedIpsOf(const QString &configText)
{
    for (const QString &line : configText.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("AllowedIPs=")))
            return line.mid(11);
    }
    return {};
}

} // namespace

void TestControllerRaces::stageAnswerOlderThanAnEventIsDropped_data()
{
    QTest::addColumn<bool>("resumeCheck"); // else the connect's own re-sync
    QTest::newRow("the connect's re-sync") << false;
    QTest::newRow("the resume re-check") << true;
}

void TestControllerRaces::stageAnswerOlderThanAnEventIsDropped()
{
    QFETCH(bool, resumeCheck);
    Timings timings = fastTimings();
    timings.healthInterval = 10s; // no health check of its own
    ControllerFixture f(timings);
    f.initialize();
    if (!resumeCheck) {
        // The re-sync asks while the tunnel is still connecting; the answer
        // ("connecting") comes after the event that says connected.
        f.tunnel->script().connectDelay = 150ms;
        f.tunnel->script().stageAnswerDelay = 300ms;
        f.controller->startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        QTest::qWait(400);
        QCOMPARE(f.stage(), TunnelStage::Connected);
        QVERIFY(f.controller->isWatchdogRunning());
        return;
    }
    f.connectAndWait();
    // The re-check asks while connected; the tunnel goes down before the
    // answer ("connected") arrives.
    f.tunnel->script().stageAnswerDelay = 100ms;
    auto check = f.controller->appResumed();
    f.tunnel->reportStage(TunnelStage::Disconnected);
    QVERIFY(!runToEnd(std::move(check)).error);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(!f.controller->isWatchdogRunning());
    QVERIFY(f.controller->isAutoReconnecting()); // the event, not the answer, is acted on
}

void TestControllerRaces::settingsReconnectYieldsToTheUsersConnect()
{
    // The reconnect waits after its stop; the user connects in that gap and
    // is connected before the wait ends.
    Timings timings = fastTimings();
    timings.stopSettle = 300ms;
    ControllerFixture f(timings);
    f.initialize();
    f.connectAndWait();
    LogCapture log;
    f.state->requestVpnReconnect();
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    QTRY_VERIFY(!f.controller->isBusy());
    f.connectAndWait();
    f.waitUntilQuiet();
    QTest::qWait(int(timings.stopSettle.count()));

    QCOMPARE(f.stage(), TunnelStage::Connected);
    QCOMPARE(f.tunnel->busyRefusals(), 0);
    QCOMPARE(f.tunnel->startCount(), 2);
    QVERIFY(!log.contains(QStringLiteral("Settings reconnect: starting VPN")));
    QVERIFY(f.controller->isWatchdogRunning());
}

void TestControllerRaces::stageEventDuringAConnectsFetch_data()
{
    QTest::addColumn<TunnelStage>("reported"); // by the service during the fetch
    QTest::addColumn<int>("refusals");         // starts the service refused
    QTest::newRow("the tunnel is up") << TunnelStage::Connected << 0;
    QTest::newRow("the service is bringing one up") << TunnelStage::Connecting << 1;
}

void TestControllerRaces::stageEventDuringAConnectsFetch()
{
    QFETCH(TunnelStage, reported);
    QFETCH(int, refusals);
    ControllerFixture f;
    f.initialize();
    f.state->setVpnState(TunnelStage::NoConnection); // the connect fetches first
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::late(150ms));
    f.controller->startConnect();
    QTRY_COMPARE(f.configRequests(), 2);
    f.tunnel->reportStage(reported);
    f.waitUntilQuiet();

    // The screen shows what the service runs, not a refusal.
    QCOMPARE(f.stage(), reported);
    QCOMPARE(f.tunnel->busyRefusals(), refusals);
    QCOMPARE(f.controller->isWatchdogRunning(), reported == TunnelStage::Connected);
    QVERIFY(f.state->tipsOverride().isEmpty());
}

void TestControllerRaces::smartVpnFlipDuringAConnectIsApplied_data()
{
    QTest::addColumn<bool>("duringStart"); // else during the configuration fetch
    QTest::addColumn<int>("starts");
    QTest::newRow("during the fetch: the connect reads it") << false << 1;
    QTest::newRow("during the start: a reconnect follows") << true << 2;
}

void TestControllerRaces::smartVpnFlipDuringAConnectIsApplied()
{
    QFETCH(bool, duringStart);
    QFETCH(int, starts);
    ControllerFixture f;
    f.service.setConfigPatch({{"dns", "127.0.0.1"}});
    QVERIFY(runToEnd(f.env.prefs->setSmartVpn(false)).value.value_or(false));
    f.initialize();
    f.state->setVpnState(TunnelStage::NoConnection); // the connect fetches first
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::late(100ms));
    f.tunnel->script().startDelay = 100ms;
    f.controller->startConnect();
    if (duringStart)
        QTRY_COMPARE(f.tunnel->startCount(), 1);
    else
        QTRY_COMPARE(f.configRequests(), 2);
    QVERIFY(f.controller->isBusy());
    // The settings screen's switch.
    QVERIFY(runToEnd(f.env.prefs->setSmartVpn(true)).value.value_or(false));
    f.state->requestVpnReconnect();

    QTRY_COMPARE_WITH_TIMEOUT(f.tunnel->startCount(), starts, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    f.waitUntilQuiet();
    QCOMPARE(f.tunnel->startCount(), starts);
    QCOMPARE(f.stage(), TunnelStage::Connected);
    QVERIFY(allowedIpsOf(f.tunnel->lastConfigText()) != QStringLiteral("0.0.0.0/0"));
    QCOMPARE(ConnectionController::handledReconnectRequest(), f.state->vpnReconnectRequest());
}

void TestControllerRaces::regionChosenDuringAConnectIsApplied()
{
    ControllerFixture f;
    f.initialize();
    f.tunnel->script().startDelay = 100ms;
    f.controller->startConnect();
    QTRY_COMPARE(f.tunnel->startCount(), 1);
    QCOMPARE(f.tunnel->lastServerAddress(), QStringLiteral("203.0.113.10:51820")); // auto: nl
    f.controller->selectRegion(QStringLiteral("de"));

    QTRY_COMPARE_WITH_TIMEOUT(f.tunnel->startCount(), 2, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    f.waitUntilQuiet();
    QCOMPARE(f.env.prefs->region(), QStringLiteral("de"));
    QCOMPARE(f.tunnel->lastServerAddress(), QStringLiteral("203.0.113.20:51820"));
    QCOMPARE(f.stage(), TunnelStage::Connected);
    QCOMPARE(f.tunnel->busyRefusals(), 0);
}

void TestControllerRaces::quitDuringADisconnectEndsOnceItIsDone()
{
    ControllerFixture f;
    f.initialize();
    f.connectAndWait();
    f.tunnel->script().stallStop = true; // the stop runs to its time limit
    f.controller->startDisconnect();
    QCOMPARE(f.stage(), TunnelStage::Disconnecting);

    // SIGTERM, --quit-after or the consent prompt's leave, meanwhile.
    auto quit = f.controller->quitWhenDisconnected();
    QVERIFY(!quit.isReady());
    QVERIFY(!runToEnd(std::move(quit)).error);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(!f.controller->isBusy());
    // The stop that ran out of time left the block, as the service says:
    // asked once more, within the same limit, before the program ends.
    QCOMPARE(f.tunnel->stopModes(), (QList<TunnelStopMode>{TunnelStopMode::LiftProtection, TunnelStopMode::LiftProtection}));
}

QTEST_GUILESS_MAIN(TestControllerRaces)
#include "tst_controllerraces.moc"
