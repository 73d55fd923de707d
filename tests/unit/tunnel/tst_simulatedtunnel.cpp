/*
 * Runs a SimulatedTunnel through starts and stops and checks the stages it reports, its busy
 * refusals and whether it still protects. A Script sets its delays and an optional refusal;
 * runToEnd() carries each call to its result, and stageOf() asks for the stage afterwards. A
 * start's success only means that it was accepted: the stage reaches Connected later, so the tests
 * poll for it.
 */
#include "protocol/tunnelprotocol.h"
#include "testsupport.h"
#include "tunnel/simulatedtunnel.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

// The simulated tunnel stands in for the real service in the controller's
// tests, so it must refuse and protect the way the real one does.
class TestSimulatedTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopDuringStartDelayWins();
    void startWhileUpIsRefusedBusy();
    void protectionFollowsStartsAndStops_data();
    void protectionFollowsStartsAndStops();
};

namespace {

SimulatedTunnel::Script quickScript()
{
    SimulatedTunnel::Script script;
    script.startDelay = 10ms;
    script.connectDelay = 10ms;
    script.stopDelay = 10ms;
    return script;
}

TunnelStartRequest someStart()
{
    return {QStringLiteral("192.0.2.1:51820"), QStringLiteral("[Interface]"), QStringLiteral("ext"), {}};
}

// A failed query reads as NoConnection, a stage that no test here expects, so the comparison then
// fails.
TunnelStage stageOf(SimulatedTunnel &tunnel)
{
    return runToEnd(tunnel.currentStage()).value.value_or(TunnelStage::NoConnection);
}

} // namespace

void TestSimulatedTunnel::stopDuringStartDelayWins()
{
    SimulatedTunnel tunnel;
    SimulatedTunnel::Script script = quickScript();
    script.startDelay = 50ms;
    tunnel.setScript(script);
    QSignalSpy stages(&tunnel, &TunnelService::stageReported);

    // The start is left unfinished on purpose. Its delay of 50 ms outlasts the 10 ms of the stop,
    // which therefore overtakes it.
    auto start = tunnel.start(someStart());
    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error); // taken while the start waits
    QVERIFY(!runToEnd(std::move(start)).error);
    // The start would have reached Connecting after 50 ms and Connected 10 ms later; 100 ms is
    // enough for either report to show up.
    QTest::qWait(100);
    QCOMPARE(stages.size(), 0);
    QCOMPARE(stageOf(tunnel), TunnelStage::Disconnected);

    // A later start walks as usual.
    QVERIFY(!runToEnd(tunnel.start(someStart())).error);
    QTRY_COMPARE(stageOf(tunnel), TunnelStage::Connected);
    QCOMPARE(stages.size(), 2);
}

void TestSimulatedTunnel::startWhileUpIsRefusedBusy()
{
    SimulatedTunnel tunnel;
    tunnel.setScript(quickScript());
    QVERIFY(!runToEnd(tunnel.start(someStart())).error);
    QCOMPARE(stageOf(tunnel), TunnelStage::Connecting);
    // The first pass starts again while connecting, the second once connected, and both refusals
    // must be busy. They add up to the 2 counted below.
    for (const TunnelStage up : {TunnelStage::Connecting, TunnelStage::Connected}) {
        QTRY_COMPARE(stageOf(tunnel), up);
        const auto second = runToEnd(tunnel.start(someStart()));
        QVERIFY(second.error);
        QCOMPARE(second.appError().code(), TunnelProtocol::Code::busy);
    }
    QCOMPARE(tunnel.busyRefusals(), 2);
    QCOMPARE(stageOf(tunnel), TunnelStage::Connected);
}

void TestSimulatedTunnel::protectionFollowsStartsAndStops_data()
{
    QTest::addColumn<bool>("refused");   // the start is refused
    QTest::addColumn<bool>("rebuild");   // the start follows a stop that kept protection
    QTest::addColumn<bool>("protecting"); // afterwards
    QTest::newRow("fresh start up") << false << false << true;
    QTest::newRow("fresh start refused: nothing stays") << true << false << false;
    QTest::newRow("rebuild's start refused: the block stays") << true << true << true;
}

void TestSimulatedTunnel::protectionFollowsStartsAndStops()
{
    QFETCH(bool, refused);
    QFETCH(bool, rebuild);
    QFETCH(bool, protecting);
    SimulatedTunnel tunnel;
    tunnel.setScript(quickScript());
    // Brings the tunnel to the state between the two halves of a rebuild: disconnected, with the
    // block still up.
    if (rebuild) {
        QVERIFY(!runToEnd(tunnel.start(someStart())).error);
        QTRY_COMPARE(stageOf(tunnel), TunnelStage::Connected);
        QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::KeepProtection)).error);
        QCOMPARE(stageOf(tunnel), TunnelStage::Disconnected);
        QVERIFY(tunnel.isProtecting());
    }
    // Set only now, so that the rebuild's first start above still succeeds.
    if (refused)
        tunnel.script().refusal = AppError::tunnelRefusal(TunnelProtocol::Code::serverUnreachable, QStringLiteral("no handshake"));
    QCOMPARE(bool(runToEnd(tunnel.start(someStart())).error), refused);
    QCOMPARE(tunnel.isProtecting(), protecting);

    // A plain stop lifts it, whatever came before.
    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error);
    QVERIFY(!tunnel.isProtecting());
}

QTEST_GUILESS_MAIN(TestSimulatedTunnel)
#include "tst_simulatedtunnel.moc"
