#include "controllerfixture.h"

#include "connection/vpnhealthprobe.h"

#include <QSignalSpy>

class TestConnectionController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startupLoadsConfigAndWaits();
    void startupWithTunnelAlreadyConnected();
    void connectStartsTunnelWithConfigText();
    void connectGuards();
    void cacheAge_data();
    void cacheAge();
    void noConnectionAlwaysFetches();
    void startTimeoutEndsDisconnected();
    void refusalNotGivenShowsWarning();
    void failedFetchShowsErrorTip();
    void disconnectDuringStartWaitWins();
    void quitTwiceCancels();
    void expiredSubscriptionDoesNotStart();
    void trafficAndStageEvents();
    void threeFailedChecksReconnect();
    void tunnelThatNeverStopsRetries();
    void userActionCancelsPendingRetry();
    void settingsReconnect();
    void destroyedMidConnect();
};

// Connects and waits until the tunnel reports connected.
static void connectAndWait(ControllerFixture &f)
{
    f.controller->startConnect();
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    QTRY_VERIFY(!f.controller->isBusy());
}

void TestConnectionController::startupLoadsConfigAndWaits()
{
    ControllerFixture f;
    QVERIFY(f.controller->isInitializing());
    f.initialize();
    QVERIFY(!f.controller->isInitializing());
    QCOMPARE(f.stage(), TunnelStage::WaitingConnection);
    QVERIFY(!f.state->config().isEmpty());
    QCOMPARE(f.configRequests(), 1);
    QVERIFY(!f.state->ninjaMode());
}

void TestConnectionController::startupWithTunnelAlreadyConnected()
{
    ControllerFixture f;
    f.tunnel->reportStage(QStringLiteral("connected"));
    f.initialize();
    QCOMPARE(f.stage(), TunnelStage::Connected);
    QVERIFY(f.controller->isWatchdogRunning());
    // No first load while connected: the configuration stays empty.
    QVERIFY(f.state->config().isEmpty());
    QCOMPARE(f.configRequests(), 0);
    QVERIFY(f.state->isPurchased());
}

void TestConnectionController::connectStartsTunnelWithConfigText()
{
    ControllerFixture f;
    f.initialize();
    LogCapture log;
    connectAndWait(f);
    QCOMPARE(f.tunnel->startCount(), 1);
    QCOMPARE(f.tunnel->lastServerAddress(), f.state->config().endpoint().value());
    const QString text = f.tunnel->lastConfigText();
    QVERIFY(text.startsWith(QStringLiteral("[Interface]\nAddress=")));
    QVERIFY(text.endsWith(QStringLiteral("PersistentKeepalive=25")));
    QVERIFY(f.controller->isWatchdogRunning());
    // The key and the configuration text never reach a log line.
    const QString privateKey = f.state->config().privateKey().value();
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(privateKey) && !line.contains(QStringLiteral("PrivateKey=")), qPrintable(line));
}

void TestConnectionController::connectGuards()
{
    ControllerFixture f;
    f.initialize();
    f.controller->startConnect();
    QVERIFY(f.controller->isBusy());
    f.controller->startConnect(); // busy: ignored
    connectAndWait(f);
    QCOMPARE(f.tunnel->startCount(), 1);
    f.controller->startConnect(); // connected: ignored
    QTest::qWait(50);
    QCOMPARE(f.tunnel->startCount(), 1);
    QVERIFY(!f.controller->isBusy());
}

void TestConnectionController::cacheAge_data()
{
    QTest::addColumn<int>("secondsAgo");
    QTest::addColumn<int>("expectedRequests");
    QTest::newRow("61 s: fetch again") << 61 << 2;
    QTest::newRow("exactly 60 s: reuse") << 60 << 1;
}

void TestConnectionController::cacheAge()
{
    QFETCH(int, secondsAgo);
    QFETCH(int, expectedRequests);
    ControllerFixture f;
    f.service.setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"config_cache_time", 60}});
    f.initialize();
    QCOMPARE(f.configRequests(), 1);
    f.env.clock.advanceSecs(secondsAgo);
    connectAndWait(f);
    QCOMPARE(f.configRequests(), expectedRequests);
}

void TestConnectionController::noConnectionAlwaysFetches()
{
    ControllerFixture f;
    f.initialize();
    f.state->setVpnState(TunnelStage::NoConnection);
    connectAndWait(f);
    QCOMPARE(f.configRequests(), 2);
}

void TestConnectionController::startTimeoutEndsDisconnected()
{
    ControllerFixture f;
    f.initialize();
    f.tunnel->script().answerStart = false;
    LogCapture log;
    f.controller->startConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isBusy(), 2000);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(log.contains(QStringLiteral("Tunnel start timed out")));
    QVERIFY(f.state->tipsOverride().isEmpty());
}

void TestConnectionController::refusalNotGivenShowsWarning()
{
    ControllerFixture f;
    f.initialize();
    f.tunnel->script().refusal = AppError::tunnelRefusal(QStringLiteral("permission not given"), QStringLiteral("The user said no"));
    f.controller->startConnect();
    QTRY_VERIFY(!f.controller->isBusy());
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QCOMPARE(f.state->tipsOverride(), (TipList{{QStringLiteral("Warning"), QStringLiteral("Permission is required to create a VPN")}}));
}

void TestConnectionController::failedFetchShowsErrorTip()
{
    ControllerFixture f;
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(503, R"({"detail":"ERR: Maintenance"})"));
    LogCapture log;
    f.initialize();
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY(f.state->config().isEmpty());
    // The start-up load replaces the fetch's tip with its own.
    QCOMPARE(f.state->tipsOverride(), (TipList{{QStringLiteral("Error"), QStringLiteral("Maintenance")}}));
    QVERIFY(log.contains(QStringLiteral("Failed to get config: ")));

    // A connect fetches again; its failure shows the fetch's own tip.
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(500, R"({"detail":"Busy"})"));
    f.controller->startConnect();
    QTRY_VERIFY(!f.controller->isBusy());
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QCOMPARE(f.state->tipsOverride(), (TipList{{QStringLiteral("Error"), QStringLiteral("Can't connect:\nBusy")}}));
    QCOMPARE(f.tunnel->startCount(), 0);
}

void TestConnectionController::disconnectDuringStartWaitWins()
{
    ControllerFixture f;
    f.initialize();
    f.tunnel->script().answerStart = false;
    QSignalSpy stages(f.state.get(), &AppState::vpnStateChanged);
    f.controller->startConnect();
    QTRY_COMPARE(f.tunnel->startCount(), 1);
    f.controller->startDisconnect();
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    const qsizetype changes = stages.size();
    // The abandoned start times out later and must change nothing.
    QTest::qWait(500);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QCOMPARE(stages.size(), changes);
    QVERIFY(!f.controller->isBusy());
}

void TestConnectionController::quitTwiceCancels()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    f.tunnel->script().stallStop = true;
    auto first = f.controller->requestQuit();
    QCOMPARE(f.stage(), TunnelStage::Disconnecting);
    const auto second = runToEnd(f.controller->requestQuit());
    QCOMPARE(second.value, ConnectionController::QuitAnswer::Cancel);
    const auto firstOutcome = runToEnd(std::move(first));
    QCOMPARE(firstOutcome.value, ConnectionController::QuitAnswer::Exit);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
}

void TestConnectionController::expiredSubscriptionDoesNotStart()
{
    ControllerFixture f;
    f.service.setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"paid_until", "2025-12-31T00:00:00Z"}});
    QSignalSpy purchase(f.controller.get(), &ConnectionController::purchaseRequired);
    f.initialize();
    QCOMPARE(purchase.size(), 1);
    f.controller->startConnect();
    QTRY_VERIFY(!f.controller->isBusy());
    QCOMPARE(f.tunnel->startCount(), 0);
}

void TestConnectionController::trafficAndStageEvents()
{
    ControllerFixture f;
    f.initialize();
    f.state->setTipsOverride({{QStringLiteral("Error"), QStringLiteral("old")}});
    connectAndWait(f);
    QVERIFY(f.state->tipsOverride().isEmpty());
    QTRY_VERIFY(f.controller->trafficText() != QStringLiteral("0 B"));
    QVERIFY(f.controller->trafficText().endsWith(QStringLiteral("KB")));

    Q_EMIT f.tunnel->trafficReported(QVariantMap{{QStringLiteral("totalDownload"), QStringLiteral("1536")}});
    QCOMPARE(f.controller->trafficText(), QStringLiteral("1.5 KB"));
    Q_EMIT f.tunnel->trafficReported(QVariantMap{{QStringLiteral("totalDownload"), QStringLiteral("lots")}});
    QCOMPARE(f.controller->trafficText(), QStringLiteral("0 B"));
    Q_EMIT f.tunnel->trafficReported(QVariant(QStringLiteral("not a map")));
    QCOMPARE(f.controller->trafficText(), QStringLiteral("0 B"));

    f.tunnel->reportStage(QStringLiteral("bogus")); // unknown stages read as noConnection
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY(!f.controller->isWatchdogRunning());
}

void TestConnectionController::threeFailedChecksReconnect()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    const int requestsBefore = f.configRequests();
    QList<TunnelStage> stages;
    QObject::connect(f.state.get(), &AppState::vpnStateChanged, f.state.get(), [&stages](TunnelStage s) { stages.append(s); });
    LogCapture log;
    f.tunnel->setProbesAnswered(false); // the tunnel carries nothing
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->isAutoReconnecting(), 3000);
    f.tunnel->setProbesAnswered(true);
    QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isAutoReconnecting(), 3000);
    QTRY_COMPARE(f.stage(), TunnelStage::Connected);

    const int one = log.indexOf(QStringLiteral("VPN health check failed (1/3)"));
    const int two = log.indexOf(QStringLiteral("VPN health check failed (2/3)"), one);
    const int three = log.indexOf(QStringLiteral("VPN health check failed (3/3)"), two);
    const int reconnecting = log.indexOf(QStringLiteral("VPN health checks failed; reconnecting..."), three);
    QVERIFY(one >= 0 && two > one && three > two && reconnecting > three);
    QCOMPARE(stages.mid(0, 4), (QList<TunnelStage>{TunnelStage::Disconnecting, TunnelStage::Disconnected, TunnelStage::Exiting, TunnelStage::WaitingConnection}));
    QVERIFY(stages.contains(TunnelStage::Connecting));
    QCOMPARE(stages.last(), TunnelStage::Connected);
    QCOMPARE(f.configRequests(), requestsBefore + 1);
    QCOMPARE(f.tunnel->startCount(), 2);
    QVERIFY(f.controller->isWatchdogRunning());
}

void TestConnectionController::tunnelThatNeverStopsRetries()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    f.tunnel->script().stayConnected = true;
    f.tunnel->setProbesAnswered(false);
    LogCapture log;
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(QStringLiteral("Auto-reconnect failed: Tunnel did not stop in time")), qPrintable(log.lines().join(QLatin1Char('\n'))), 3000);
    QTRY_VERIFY(!f.controller->isAutoReconnecting());
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY(f.controller->isReconnectPending());
    // The retry comes after the (shortened) retry interval and tries again.
    const int firstFailure = log.indexOf(QStringLiteral("Auto-reconnect failed"));
    QTRY_VERIFY_WITH_TIMEOUT(log.indexOf(QStringLiteral("VPN health checks failed; reconnecting..."), firstFailure) > firstFailure, 2000);
}

void TestConnectionController::userActionCancelsPendingRetry()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    f.tunnel->script().stayConnected = true;
    f.tunnel->setProbesAnswered(false);
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->isReconnectPending(), 3000);
    f.tunnel->script().stayConnected = false;
    LogCapture log;
    f.controller->startDisconnect();
    QVERIFY(!f.controller->isReconnectPending());
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    QTest::qWait(int(fastTimings().reconnectRetry.count()) * 3);
    QVERIFY(!log.contains(QStringLiteral("reconnecting...")));
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
}

void TestConnectionController::settingsReconnect()
{
    ControllerFixture f;
    f.initialize();

    // While disconnected the request is consumed and nothing happens.
    f.state->requestVpnReconnect();
    QCOMPARE(ConnectionController::handledReconnectRequest(), f.state->vpnReconnectRequest());
    QTest::qWait(50);
    QCOMPARE(f.tunnel->startCount(), 0);

    connectAndWait(f);
    LogCapture log;
    f.state->requestVpnReconnect();
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Settings reconnect: starting VPN")), 3000);
    QTRY_COMPARE(f.stage(), TunnelStage::Connected);
    QVERIFY(log.indexOf(QStringLiteral("Settings reconnect: stopping VPN")) < log.indexOf(QStringLiteral("Settings reconnect: starting VPN")));
    QCOMPARE(f.tunnel->stopCount(), 1);
    QCOMPARE(f.tunnel->startCount(), 2);
}

void TestConnectionController::destroyedMidConnect()
{
    ControllerFixture f;
    f.initialize();
    f.tunnel->script().answerStart = false;
    f.controller->startConnect();
    QTRY_COMPARE(f.tunnel->startCount(), 1);
    f.controller.reset(); // the screen goes away while the start is pending
    // Let every abandoned wait run out; the sanitizer build checks for leaks.
    QTest::qWait(int(fastTimings().tunnelStart.count()) + 100);
    f.tunnel.reset();
    QTest::qWait(20);
}

QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connectioncontroller.moc"
