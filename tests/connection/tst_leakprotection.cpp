#include "controllerfixture.h"

#include "faketunneldaemon.h"
#include "protocol/tunnelprotocol.h"
#include "tunnel/systemtunnel.h"

#include <QJsonArray>

// Leak protection as the controller asks for it: kept across a rebuild or
// reconnect (retried while they fail), across a tunnel that dies and a
// client that ended during a rebuild, lifted by the user's own disconnect
// and quit and once the subscription has ended; the starts carry the service
// API's endpoints; and the tunnel comes back by itself when the tunnel
// service returns.
class TestLeakProtection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void stopsKeepOrLiftProtection_data();
    void stopsKeepOrLiftProtection();
    void rebuildRetriesKeepItAndTheirEndLiftsIt_data();
    void rebuildRetriesKeepItAndTheirEndLiftsIt();
    void reconnectThatFailsKeepsItAndRetries_data();
    void reconnectThatFailsKeepsItAndRetries();
    void startUpBringsBackWhatACrashLeft_data();
    void startUpBringsBackWhatACrashLeft();
    void tunnelComesBackWithTheService_data();
    void tunnelComesBackWithTheService();
    void clientComesBackAfterTheRealSocketReturns();
    void quitDuringAKeptStopLiftsTheBlock_data();
    void quitDuringAKeptStopLiftsTheBlock();
    void tunnelThatDiesByItselfIsRebuilt_data();
    void tunnelThatDiesByItselfIsRebuilt();
    void tunnelThatDiesBehindTheRealSocketIsRebuilt();
};

namespace {

using Mode = TunnelStopMode;

const QStringList apiEndpoints{QStringLiteral("127.0.0.1:443"), QStringLiteral("[::1]:443")};

void expireSubscription(ControllerFixture &f)
{
    f.service.setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"paid_until", "2025-12-31T00:00:00Z"}});
}

Timings unansweredProbes()
{
    Timings timings = fastTimings();
    timings.healthInterval = 10s; // nothing answers the probes here
    return timings;
}

// The real client side of the tunnel service's socket, against a stand-in
// daemon, under a controller of its own.
struct SocketBed {
    // Starts the controller and connects.
    void connectAndWait()
    {
        QVERIFY(daemon.listen());
        QVERIFY(!runToEnd(controller.initialize()).error);
        controller.startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    }

    ControllerFixture f{unansweredProbes()};
    const QTemporaryDir dir;
    FakeTunnelDaemon daemon{dir.filePath(QStringLiteral("tunnel.sock"))};
    SystemTunnel tunnel{dir.filePath(QStringLiteral("tunnel.sock")), 20ms};
    ConnectionController controller{f.state.get(), &tunnel, f.client.get(), &f.network};
};

} // namespace

void TestLeakProtection::stopsKeepOrLiftProtection_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<bool>("upAgain");
    QTest::newRow("the watchdog's rebuild") << QStringLiteral("rebuild") << Mode::KeepProtection << true;
    QTest::newRow("the settings reconnect") << QStringLiteral("settings") << Mode::KeepProtection << true;
    QTest::newRow("the region reconnect") << QStringLiteral("region") << Mode::KeepProtection << true;
    QTest::newRow("the user's disconnect") << QStringLiteral("disconnect") << Mode::LiftProtection << false;
    QTest::newRow("a quit") << QStringLiteral("quit") << Mode::LiftProtection << false;
}

void TestLeakProtection::stopsKeepOrLiftProtection()
{
    QFETCH(QString, action);
    QFETCH(Mode, mode);
    QFETCH(bool, upAgain);
    ControllerFixture f;
    f.state->setApiEndpoints(QStringLiteral("api.tovra.test"), apiEndpoints);
    f.initialize();
    f.connectAndWait();
    QVERIFY(f.tunnel->isProtecting());
    // The service's hosts as the client reached them: the ones set here and
    // the local service's own, recorded by the fetch.
    QCOMPARE(f.tunnel->lastReachableWhileBlocked(), f.state->allApiEndpoints());
    for (const QString &endpoint : apiEndpoints)
        QVERIFY(f.tunnel->lastReachableWhileBlocked().contains(endpoint));

    if (action == QLatin1String("rebuild")) {
        f.tunnel->setProbesAnswered(false);
        QTRY_VERIFY_WITH_TIMEOUT(f.controller->isAutoReconnecting(), 3000);
        f.tunnel->setProbesAnswered(true);
    } else if (action == QLatin1String("settings")) {
        f.state->requestVpnReconnect();
    } else if (action == QLatin1String("region")) {
        f.controller->selectRegion(QStringLiteral("de"));
    } else if (action == QLatin1String("disconnect")) {
        f.controller->startDisconnect();
    } else {
        QCOMPARE(runToEnd(f.controller->requestQuit()).value, ConnectionController::QuitAnswer::Exit);
    }
    if (upAgain)
        QTRY_COMPARE_WITH_TIMEOUT(f.tunnel->startCount(), 2, 3000);
    f.waitUntilQuiet();

    QCOMPARE(f.tunnel->stopModes(), QList<Mode>{mode});
    QCOMPARE(f.stage(), upAgain ? TunnelStage::Connected : TunnelStage::Disconnected);
    QCOMPARE(f.tunnel->isProtecting(), upAgain);
    // The start after a kept stop still lets the API through.
    QCOMPARE(f.tunnel->lastReachableWhileBlocked(), f.state->allApiEndpoints());
    for (const QString &endpoint : apiEndpoints)
        QVERIFY(f.tunnel->lastReachableWhileBlocked().contains(endpoint));
}

void TestLeakProtection::rebuildRetriesKeepItAndTheirEndLiftsIt_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the subscription ran out") << QStringLiteral("expired");
    QTest::newRow("the user disconnects between retries") << QStringLiteral("disconnect");
}

void TestLeakProtection::rebuildRetriesKeepItAndTheirEndLiftsIt()
{
    QFETCH(QString, end);
    ControllerFixture f;
    f.initialize();
    f.connectAndWait();
    // The server is cut: checks fail and every new start finds no handshake.
    f.tunnel->setProbesAnswered(false);
    f.tunnel->script().refusal = AppError::tunnelRefusal(TunnelProtocol::Code::serverUnreachable, QStringLiteral("no handshake"));
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->isReconnectPending(), 3000);
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY(f.tunnel->isProtecting()); // nothing leaks while it retries
    QCOMPARE(f.tunnel->stopModes(), QList<Mode>{Mode::KeepProtection});

    if (end == QLatin1String("expired")) {
        expireSubscription(f);
        QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isReconnectPending() && !f.controller->isAutoReconnecting(), 3000);
    } else {
        f.controller->startDisconnect();
    }
    f.waitUntilQuiet();
    QVERIFY(!f.controller->isReconnectPending());
    QVERIFY(!f.tunnel->isProtecting());
    QCOMPARE(f.tunnel->stopModes().last(), Mode::LiftProtection);
}

void TestLeakProtection::reconnectThatFailsKeepsItAndRetries_data()
{
    QTest::addColumn<bool>("region"); // else the settings reconnect
    QTest::newRow("region: the reload fails") << true;
    QTest::newRow("settings: the new start fails") << false;
}

void TestLeakProtection::reconnectThatFailsKeepsItAndRetries()
{
    QFETCH(bool, region);
    ControllerFixture f;
    f.initialize();
    f.connectAndWait();
    if (region) {
        f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(500, R"({"detail":"Region is full"})"));
        runToEnd(f.controller->onRegionSelected(QStringLiteral("us")));
    } else {
        f.tunnel->script().refusal = AppError::tunnelRefusal(TunnelProtocol::Code::system, QStringLiteral("a step failed"));
        f.state->requestVpnReconnect();
        QTRY_VERIFY_WITH_TIMEOUT(f.tunnel->startCount() == 2 && !f.controller->isBusy(), 3000);
    }
    // The tunnel is down and everything else is still blocked: retried as
    // the watchdog's rebuild is.
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->isReconnectPending(), 3000);
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY(f.tunnel->isProtecting());
    QVERIFY(!f.tunnel->stopModes().contains(Mode::LiftProtection));

    // Once the cause is gone, the retry brings the tunnel up.
    if (region)
        f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour());
    else
        f.tunnel->script().refusal.reset();
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    f.waitUntilQuiet();
    QVERIFY(f.tunnel->isProtecting());
    QVERIFY(!f.tunnel->stopModes().contains(Mode::LiftProtection));
    if (region)
        QCOMPARE(f.env.prefs->region(), QStringLiteral("us"));
}

void TestLeakProtection::startUpBringsBackWhatACrashLeft_data()
{
    QTest::addColumn<bool>("connectOnStart");
    QTest::addColumn<QString>("trouble"); // what stands in the way
    QTest::newRow("no connect at start: brought up") << false << QString();
    QTest::newRow("connect at start: brought up") << true << QString();
    QTest::newRow("the server is cut: retried, still blocking") << true << QStringLiteral("server cut");
    QTest::newRow("no configuration comes: retried, still blocking") << false << QStringLiteral("fetch fails");
    QTest::newRow("the subscription has ended: lifted") << true << QStringLiteral("expired");
}

void TestLeakProtection::startUpBringsBackWhatACrashLeft()
{
    QFETCH(bool, connectOnStart);
    QFETCH(QString, trouble);
    ControllerFixture f;
    if (connectOnStart)
        runToEnd(f.env.prefs->setConnectOnStart(true));
    // A client killed during a rebuild left the block without a tunnel.
    QVERIFY(!runToEnd(f.tunnel->start({QStringLiteral("192.0.2.1:51820"), QStringLiteral("[Interface]"), QStringLiteral("ext"), {}})).error);
    QTRY_COMPARE(runToEnd(f.tunnel->currentStage()).value, TunnelStage::Connected);
    QVERIFY(!runToEnd(f.tunnel->stop(Mode::KeepProtection)).error);
    QVERIFY(f.tunnel->isProtecting());
    if (trouble == QLatin1String("server cut"))
        f.tunnel->script().refusal = AppError::tunnelRefusal(TunnelProtocol::Code::serverUnreachable, QStringLiteral("no handshake"));
    else if (trouble == QLatin1String("fetch fails"))
        f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(500, R"({"detail":"Try later"})"));
    else if (trouble == QLatin1String("expired"))
        expireSubscription(f);
    const int startsBefore = f.tunnel->startCount();

    f.initialize();
    if (trouble == QLatin1String("server cut") || trouble == QLatin1String("fetch fails")) {
        QTRY_VERIFY_WITH_TIMEOUT(f.configRequests() >= 3 && f.controller->isReconnectPending(), 3000);
        QCOMPARE(f.stage(), TunnelStage::NoConnection);
        QVERIFY(f.tunnel->isProtecting());
        QVERIFY(!f.tunnel->stopModes().contains(Mode::LiftProtection));
        return;
    }
    const bool expired = trouble == QLatin1String("expired");
    if (!expired)
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    f.waitUntilQuiet();
    QCOMPARE(f.tunnel->isProtecting(), !expired);
    QCOMPARE(f.tunnel->stopModes().contains(Mode::LiftProtection), expired);
    QCOMPARE(f.tunnel->startCount() - startsBefore, expired ? 0 : 1);
    if (!expired)
        QCOMPARE(f.stage(), TunnelStage::Connected);
}

void TestLeakProtection::tunnelComesBackWithTheService_data()
{
    QTest::addColumn<bool>("upWhenLost");
    QTest::addColumn<bool>("userDisconnects"); // while the service is away
    QTest::addColumn<int>("starts");           // after it came back
    QTest::addColumn<bool>("protecting");      // at the end
    QTest::addColumn<TunnelStage>("stage");    // at the end
    QTest::newRow("up when it went: up again") << true << false << 1 << true << TunnelStage::Connected;
    QTest::newRow("up, then the user disconnected: stays down") << true << true << 0 << false << TunnelStage::Disconnected;
    QTest::newRow("down when it went: stays down") << false << false << 0 << false << TunnelStage::WaitingConnection;
}

void TestLeakProtection::tunnelComesBackWithTheService()
{
    QFETCH(bool, upWhenLost);
    QFETCH(bool, userDisconnects);
    QFETCH(int, starts);
    QFETCH(bool, protecting);
    QFETCH(TunnelStage, stage);
    ControllerFixture f;
    f.initialize();
    if (upWhenLost)
        f.connectAndWait();
    const int startsBefore = f.tunnel->startCount();
    LogCapture log;

    f.tunnel->loseService(); // killed: the block, if any, stays
    if (userDisconnects)
        QVERIFY(!runToEnd(f.controller->disconnectVpn()).error);
    f.tunnel->returnService();
    if (starts > 0)
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    f.waitUntilQuiet();

    QCOMPARE(f.tunnel->startCount() - startsBefore, starts);
    QCOMPARE(f.stage(), stage);
    QCOMPARE(f.tunnel->isProtecting(), protecting);
    QCOMPARE(log.contains(QStringLiteral("The tunnel service is back; bringing the tunnel up again")), starts > 0);
    if (starts > 0)
        QVERIFY(f.controller->isWatchdogRunning());
}

void TestLeakProtection::clientComesBackAfterTheRealSocketReturns()
{
    // The stand-in daemon is killed while the tunnel is up and started
    // again, as systemd does.
    SocketBed bed;
    ControllerFixture &f = bed.f;
    FakeTunnelDaemon &daemon = bed.daemon;
    f.state->setApiEndpoints(QStringLiteral("api.tovra.test"), apiEndpoints);
    bed.connectAndWait();
    if (QTest::currentTestFailed())
        return;

    daemon.close();
    daemon.stage = TunnelProtocol::Stage::disconnected;
    daemon.protection = true; // the crashed run's block stays in force
    daemon.requests.clear();
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(daemon.listen());
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);

    // Through the rebuild's steps: a stop that keeps the block, a fresh
    // configuration, a start that lets the API through.
    const QList<QJsonObject> stops = daemon.requestsFor(TunnelProtocol::opStop);
    QCOMPARE(stops.size(), 1);
    QCOMPARE(stops.first().value(TunnelProtocol::Field::keepProtection), QJsonValue(true));
    const QList<QJsonObject> startsAfter = daemon.requestsFor(TunnelProtocol::opStart);
    QCOMPARE(startsAfter.size(), 1);
    // The hosts set here and the local service's own, recorded by the fetch.
    QCOMPARE(startsAfter.first().value(TunnelProtocol::Field::allow).toArray().size(), f.state->allApiEndpoints().size());
    for (const QString &endpoint : apiEndpoints)
        QVERIFY(startsAfter.first().value(TunnelProtocol::Field::allow).toArray().contains(endpoint));
    QVERIFY(daemon.protection);
}

void TestLeakProtection::quitDuringAKeptStopLiftsTheBlock_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("the watchdog's rebuild") << QStringLiteral("rebuild");
    QTest::newRow("the settings reconnect") << QStringLiteral("settings");
    QTest::newRow("the region reconnect") << QStringLiteral("region");
}

void TestLeakProtection::quitDuringAKeptStopLiftsTheBlock()
{
    QFETCH(QString, action);
    Timings timings = fastTimings();
    timings.tunnelStop = 2s;
    ControllerFixture f(timings);
    f.initialize();
    f.connectAndWait();
    f.tunnel->script().stopDelay = 300ms; // the quit comes while the stop runs

    if (action == QLatin1String("rebuild"))
        f.tunnel->setProbesAnswered(false);
    else if (action == QLatin1String("settings"))
        f.state->requestVpnReconnect();
    else
        f.controller->selectRegion(QStringLiteral("de"));
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->isBusy() && f.stage() == TunnelStage::Disconnecting, 3000);
    QCOMPARE(f.tunnel->stopModes(), QList<Mode>{Mode::KeepProtection});

    QVERIFY(!runToEnd(f.controller->quitWhenDisconnected()).error);
    // The program may end now: nothing blocks behind it, nothing comes up.
    QVERIFY(!f.tunnel->isProtecting());
    QCOMPARE(f.tunnel->stopModes(), (QList<Mode>{Mode::KeepProtection, Mode::LiftProtection}));
    f.waitUntilQuiet();
    QCOMPARE(f.tunnel->startCount(), 1);
    QVERIFY(!f.tunnel->isProtecting());
}

void TestLeakProtection::tunnelThatDiesByItselfIsRebuilt_data()
{
    QTest::addColumn<TunnelStage>("reported");
    QTest::addColumn<bool>("serverCut"); // every new start finds no handshake
    QTest::newRow("reported disconnected: back up") << TunnelStage::Disconnected << false;
    QTest::newRow("reported with no connection: back up") << TunnelStage::NoConnection << false;
    QTest::newRow("the server is cut: retried, still blocking") << TunnelStage::Disconnected << true;
}

void TestLeakProtection::tunnelThatDiesByItselfIsRebuilt()
{
    QFETCH(TunnelStage, reported);
    QFETCH(bool, serverCut);
    ControllerFixture f;
    f.initialize();
    f.connectAndWait();
    if (serverCut)
        f.tunnel->script().refusal = AppError::tunnelRefusal(TunnelProtocol::Code::serverUnreachable, QStringLiteral("no handshake"));

    f.tunnel->reportStage(reported); // the interface went, nobody asked
    // The screen says so, and the block stays while the tunnel is rebuilt.
    QCOMPARE(f.stage(), reported);
    QVERIFY(f.tunnel->isProtecting());
    if (serverCut) {
        QTRY_VERIFY_WITH_TIMEOUT(f.tunnel->startCount() >= 3 && f.controller->isReconnectPending(), 3000);
        QCOMPARE(f.stage(), TunnelStage::NoConnection);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(f.tunnel->startCount(), 2, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        f.waitUntilQuiet();
        QVERIFY(f.controller->isWatchdogRunning());
    }
    QVERIFY(f.tunnel->isProtecting());
    QVERIFY(!f.tunnel->stopModes().contains(Mode::LiftProtection));
    QVERIFY(!f.tunnel->stopModes().isEmpty());
}

void TestLeakProtection::tunnelThatDiesBehindTheRealSocketIsRebuilt()
{
    SocketBed bed;
    ControllerFixture &f = bed.f;
    FakeTunnelDaemon &daemon = bed.daemon;
    bed.connectAndWait();
    if (QTest::currentTestFailed())
        return;
    daemon.requests.clear();

    // The service reports the tunnel gone (its process died): the block is
    // still in force, as the service says.
    daemon.setStage(TunnelProtocol::Stage::disconnected);
    QTRY_VERIFY(f.stage() != TunnelStage::Connected);
    QVERIFY(bed.tunnel.isProtecting());
    QTRY_COMPARE_WITH_TIMEOUT(daemon.requestsFor(TunnelProtocol::opStart).size(), 1, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    for (const QJsonObject &stop : daemon.requestsFor(TunnelProtocol::opStop))
        QCOMPARE(stop.value(TunnelProtocol::Field::keepProtection), QJsonValue(true));
    QVERIFY(daemon.protection);
}

QTEST_GUILESS_MAIN(TestLeakProtection)
#include "tst_leakprotection.moc"
