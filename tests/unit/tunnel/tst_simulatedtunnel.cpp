/*
 * Checks that a stop issued during the start delay of a SimulatedTunnel cancels that start: both
 * operations end without an error, no stage is reported, and a later start still connects.
 */
#include "testsupport.h"
#include "tunnel/simulatedtunnel.h"

#include <QSignalSpy>
#include <QTest>

using namespace std::chrono_literals;

class TestSimulatedTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopDuringStartDelayWins();
};

static QString stageOf(SimulatedTunnel &tunnel)
{
    return runToEnd(tunnel.currentStage()).value.value_or(QString());
}

void TestSimulatedTunnel::stopDuringStartDelayWins()
{
    SimulatedTunnel tunnel;
    SimulatedTunnel::Script script;
    script.startDelay = 50ms;
    script.connectDelay = 10ms;
    script.stopDelay = 10ms;
    tunnel.setScript(script);
    QSignalSpy stages(&tunnel, &TunnelService::stageReported);

    auto start = tunnel.start(QStringLiteral("192.0.2.1:51820"), QStringLiteral("[Interface]"), QStringLiteral("ext"));
    QVERIFY(!runToEnd(tunnel.stop()).error); // taken while the start waits
    QVERIFY(!runToEnd(std::move(start)).error);
    // Waits past the 50 ms and 10 ms delays, so that a stage from the cancelled start would have
    // shown up by now.
    QTest::qWait(100);
    QCOMPARE(stages.size(), 0);
    QCOMPARE(stageOf(tunnel), QStringLiteral("disconnected"));

    // A later start walks as usual.
    QVERIFY(!runToEnd(tunnel.start(QStringLiteral("192.0.2.1:51820"), QStringLiteral("[Interface]"), QStringLiteral("ext"))).error);
    QTRY_COMPARE(stageOf(tunnel), QStringLiteral("connected"));
    // The spy was never cleared, so both reports belong to the second start.
    QCOMPARE(stages.size(), 2);
}

QTEST_GUILESS_MAIN(TestSimulatedTunnel)
#include "tst_simulatedtunnel.moc"
