/*
 * Drives the connection controller through start-up, connects, disconnects, quits and reconnects
 * against a simulated tunnel and a local HTTP service. Each test builds a fixture of its own, runs
 * start-up, bends the tunnel's script or the service's answers, and then reads the stage, the
 * tunnel's start and stop counts, the number of configuration requests and the log. Much of the
 * work is asynchronous, so tests either run a returned task to its end or poll with the QTRY
 * macros. The order of script changes and calls matters, since many cases depend on an operation
 * still being in flight.
 */
#include "controllerfixture.h"

#include "connection/vpnhealthprobe.h"

#include "tunnel/smartvpn.h"

#include <QElapsedTimer>
#include <QSignalSpy>

// Qt Test runs the private slots in order. A slot whose name ends in _data supplies the rows for
// the slot named before the suffix, which then runs once per row.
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
    void noStartupConnectAfterQuitOrDisconnect_data();
    void noStartupConnectAfterQuitOrDisconnect();
    void quitLoadsNoConfiguration();
    void connectOnStartAfterFailedFetch();
    void staleConnectLeavesBusyToDisconnect();
    void smartVpnRoutesAroundTheList();
    void smartVpnStartHasItsOwnLimit();
    void smartVpnEmptyListEndsAtNoConnection();
    void connectUsesConfigAfterListWait();
    void staleStageAnswerIsDropped();
    void failedStageQuery_data();
    void failedStageQuery();
};

// Connects and waits until the tunnel reports connected.
static void connectAndWait(ControllerFixture &f)
{
    f.controller->startConnect();
    // By default a failing check returns from this helper only, and the calling test carries on.
    // The second wait is needed because the stage can read Connected before the connect operation
    // has ended, and a later call could then meet a busy controller.
    QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
    QTRY_VERIFY(!f.controller->isBusy());
}

void TestConnectionController::startupLoadsConfigAndWaits()
{
    ControllerFixture f;
    // The flag is already set by construction, before initialize() is called, so nothing can
    // mistake a new controller for a ready one.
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
    // Reported before start-up, so initialize() finds a running tunnel and keeps its stage instead
    // of ending at WaitingConnection.
    f.tunnel->reportStage(TunnelStage::Connected);
    f.initialize();
    QCOMPARE(f.stage(), TunnelStage::Connected);
    QVERIFY(f.controller->isWatchdogRunning());
    // No first load while connected: the configuration stays empty.
    QVERIFY(f.state->config().isEmpty());
    QCOMPARE(f.configRequests(), 0);
    // An empty configuration must not be read as a lapsed purchase.
    QVERIFY(f.state->isPurchased());
}

void TestConnectionController::connectStartsTunnelWithConfigText()
{
    ControllerFixture f;
    f.initialize();
    // The capture starts after start-up, so the check for secrets at the end covers what the
    // connect writes.
    LogCapture log;
    connectAndWait(f);
    QCOMPARE(f.tunnel->startCount(), 1);
    QCOMPARE(f.tunnel->lastServerAddress(), f.state->config().endpoint().value());
    const QString text = f.tunnel->lastConfigText();
    QVERIFY(text.startsWith(QStringLiteral("[Interface]\nAddress=")));
    // The text ends right after this setting, with no newline behind it.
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
    // The helper calls startConnect() a third time while the first call is still at work, then
    // waits for that first one to finish. Three calls must therefore give one tunnel start.
    connectAndWait(f);
    QCOMPARE(f.tunnel->startCount(), 1);
    f.controller->startConnect(); // connected: ignored
    // A start let through by mistake would happen asynchronously, so it gets a moment to show
    // before the count is read again.
    QTest::qWait(50);
    QCOMPARE(f.tunnel->startCount(), 1);
    QVERIFY(!f.controller->isBusy());
}

// The two rows sit on either side of the 60 s cache time the test sets. The expected numbers
// include the request made by start-up: at 61 s the connect adds one, 1 + 1 = 2, and at exactly 60
// s the stored configuration still counts as fresh, so the total stays 1.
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
    // Moves the fixture's clock, which the controller's state reads, so the age is exact and no
    // real time passes.
    f.env.clock.advanceSecs(secondsAgo);
    connectAndWait(f);
    QCOMPARE(f.configRequests(), expectedRequests);
}

void TestConnectionController::noConnectionAlwaysFetches()
{
    ControllerFixture f;
    f.initialize();
    // The configuration was loaded a moment ago and the clock is not advanced, so its age alone
    // would allow reuse. The NoConnection stage overrides that and forces a second request.
    f.state->setVpnState(TunnelStage::NoConnection);
    connectAndWait(f);
    QCOMPARE(f.configRequests(), 2);
}

void TestConnectionController::startTimeoutEndsDisconnected()
{
    ControllerFixture f;
    f.initialize();
    // The tunnel takes the start request but never answers. Smart VPN is off in the fixture, so
    // the plain 300 ms start limit applies, well inside the 2 s wait below.
    f.tunnel->script().answerStart = false;
    LogCapture log;
    f.controller->startConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isBusy(), 2000);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(log.contains(QStringLiteral("Tunnel start timed out")));
    // A timeout ends at Disconnected without a tip, unlike a refusal or a failed fetch, which end
    // at NoConnection and set one.
    QVERIFY(f.state->tipsOverride().isEmpty());
}

void TestConnectionController::refusalNotGivenShowsWarning()
{
    ControllerFixture f;
    f.initialize();
    // The first string is what selects the permission warning. The second, the refusal's own
    // message, does not appear in the tip, which has a fixed wording.
    f.tunnel->script().refusal = AppError::tunnelRefusal(QStringLiteral("permission not given"), QStringLiteral("The user said no"));
    f.controller->startConnect();
    QTRY_VERIFY(!f.controller->isBusy());
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QCOMPARE(f.state->tipsOverride(), (TipList{{QStringLiteral("Warning"), QStringLiteral("Permission is required to create a VPN")}}));
}

void TestConnectionController::failedFetchShowsErrorTip()
{
    ControllerFixture f;
    // The "ERR: " prefix is dropped before display, so this answer gives a tip reading just
    // "Maintenance". It is set before start-up because the first load happens there.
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
    // The connect cannot fall back on a stored configuration, since the first load left none. This
    // time the tip is the message with "Can't connect:" on a line above it, and the tunnel is
    // never asked to start.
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
    // Waits until the tunnel has been asked, so that the disconnect overtakes a start in progress
    // and not one still being prepared.
    QTRY_COMPARE(f.tunnel->startCount(), 1);
    f.controller->startDisconnect();
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    // Comparing only the final stage would miss a change that was undone again, so the number of
    // changes is kept as well. The 500 ms wait that follows outlasts the 300 ms start limit.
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
    // The stalled stop keeps the first quit running long enough for the second request to arrive
    // in the middle of it.
    f.tunnel->script().stallStop = true;
    auto first = f.controller->requestQuit();
    // Checked without waiting: requestQuit() moves the stage before it first suspends.
    QCOMPARE(f.stage(), TunnelStage::Disconnecting);
    const auto second = runToEnd(f.controller->requestQuit());
    QCOMPARE(second.value, ConnectionController::QuitAnswer::Cancel);
    // The second request's Cancel does not undo the first. That one still answers Exit and leaves
    // the stage at Disconnected, although the tunnel's stop stalled.
    const auto firstOutcome = runToEnd(std::move(first));
    QCOMPARE(firstOutcome.value, ConnectionController::QuitAnswer::Exit);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
}

void TestConnectionController::expiredSubscriptionDoesNotStart()
{
    ControllerFixture f;
    f.service.setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"paid_until", "2025-12-31T00:00:00Z"}});
    // The spy must exist before start-up, because the signal is already sent while initialize()
    // runs, once.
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
    // A leftover error tip, to show that a successful connect clears it.
    f.state->setTipsOverride({{QStringLiteral("Error"), QStringLiteral("old")}});
    connectAndWait(f);
    QVERIFY(f.state->tipsOverride().isEmpty());
    // The simulated tunnel reports traffic every 30 ms, so the text changes only some time after
    // the connect.
    QTRY_VERIFY(f.controller->trafficText() != QStringLiteral("0 B"));
    QVERIFY(f.controller->trafficText().endsWith(QStringLiteral("KB")));

    // Only the received bytes count.
    Q_EMIT f.tunnel->trafficReported(TunnelTraffic{1536, 5u << 30});
    // 1536 / 1024 = 1.5. The sent figure is far larger and would change the text if it were added
    // in. No wait is needed because the signal is handled within the emit.
    QCOMPARE(f.controller->trafficText(), QStringLiteral("1.5 KB"));

    f.tunnel->reportStage(TunnelStage::NoConnection);
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    // Leaving Connected resets the counter, so the next connection does not start from the old
    // total.
    QCOMPARE(f.controller->trafficText(), QStringLiteral("0 B"));
    QVERIFY(!f.controller->isWatchdogRunning());
}

void TestConnectionController::threeFailedChecksReconnect()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    const int requestsBefore = f.configRequests();
    // Recording starts once the tunnel is up, so the list holds the reconnect's stages and none
    // from the first connect.
    QList<TunnelStage> stages;
    QObject::connect(f.state.get(), &AppState::vpnStateChanged, f.state.get(), [&stages](TunnelStage s) { stages.append(s); });
    LogCapture log;
    f.tunnel->setProbesAnswered(false); // the tunnel carries nothing
    QTRY_VERIFY_WITH_TIMEOUT(f.controller->isAutoReconnecting(), 3000);
    // Answers are restored as soon as the reconnect begins. Left off, the new tunnel would fail
    // its checks too and the test would not settle at Connected.
    f.tunnel->setProbesAnswered(true);
    QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isAutoReconnecting(), 3000);
    QTRY_COMPARE(f.stage(), TunnelStage::Connected);

    // Each search begins where the previous message was found, so the comparison proves the order:
    // three numbered failures, then the reconnect.
    const int one = log.indexOf(QStringLiteral("VPN health check failed (1/3)"));
    const int two = log.indexOf(QStringLiteral("VPN health check failed (2/3)"), one);
    const int three = log.indexOf(QStringLiteral("VPN health check failed (3/3)"), two);
    const int reconnecting = log.indexOf(QStringLiteral("VPN health checks failed; reconnecting..."), three);
    QVERIFY(one >= 0 && two > one && three > two && reconnecting > three);
    // The reconnect takes the tunnel down completely, through Exiting and back to
    // WaitingConnection, before Connecting may appear.
    QCOMPARE(stages.mid(0, 4), (QList<TunnelStage>{TunnelStage::Disconnecting, TunnelStage::Disconnected, TunnelStage::Exiting, TunnelStage::WaitingConnection}));
    QVERIFY(stages.contains(TunnelStage::Connecting));
    QCOMPARE(stages.last(), TunnelStage::Connected);
    // The reconnect fetches the configuration once more although this test never advances the
    // clock, so a stored one is not simply reused.
    QCOMPARE(f.configRequests(), requestsBefore + 1);
    QCOMPARE(f.tunnel->startCount(), 2);
    QVERIFY(f.controller->isWatchdogRunning());
}

void TestConnectionController::tunnelThatNeverStopsRetries()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    // The tunnel goes on reporting connected after a stop, so waiting for it to stop runs into the
    // shortened 150 ms limit and the reconnect fails. The unanswered probes are what set that
    // reconnect off.
    f.tunnel->script().stayConnected = true;
    f.tunnel->setProbesAnswered(false);
    LogCapture log;
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(QStringLiteral("Auto-reconnect failed: Tunnel did not stop in time")), qPrintable(log.lines().join(QLatin1Char('\n'))), 3000);
    QTRY_VERIFY(!f.controller->isAutoReconnecting());
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    // The failed attempt has ended and a retry is scheduled: not reconnecting now, but pending.
    QVERIFY(f.controller->isReconnectPending());
    // The retry comes after the (shortened) retry interval and tries again.
    const int firstFailure = log.indexOf(QStringLiteral("Auto-reconnect failed"));
    // The first attempt logged the same message before its failure. Searching from the failure
    // onwards finds only a message from the retry.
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
    // Lets the tunnel stop normally again, so that the user's disconnect can finish.
    f.tunnel->script().stayConnected = false;
    // A new capture, because the failed reconnect has already written a "reconnecting..." line
    // that would spoil the check below.
    LogCapture log;
    f.controller->startDisconnect();
    // The retry is dropped as soon as the call is made, not when the disconnect completes.
    QVERIFY(!f.controller->isReconnectPending());
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    // Three retry intervals, 3 x 150 = 450 ms, give a retry that survived ample time to show
    // itself.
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
    // The two request numbers match at once, which marks the request as dealt with. Were it left
    // open, the later connect could be followed by a reconnect nobody wanted.
    QCOMPARE(ConnectionController::handledReconnectRequest(), f.state->vpnReconnectRequest());
    QTest::qWait(50);
    QCOMPARE(f.tunnel->startCount(), 0);

    connectAndWait(f);
    LogCapture log;
    f.state->requestVpnReconnect();
    // The stage is already Connected when the request is made, so waiting for the stage alone
    // would succeed at once. The log line shows that the reconnect has reached its second half.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Settings reconnect: starting VPN")), 3000);
    QTRY_COMPARE(f.stage(), TunnelStage::Connected);
    QVERIFY(log.indexOf(QStringLiteral("Settings reconnect: stopping VPN")) < log.indexOf(QStringLiteral("Settings reconnect: starting VPN")));
    QCOMPARE(f.tunnel->stopCount(), 1);
    // One start from the connect and one from the reconnect. The request made while disconnected
    // added neither a start nor a stop.
    QCOMPARE(f.tunnel->startCount(), 2);
}

void TestConnectionController::destroyedMidConnect()
{
    ControllerFixture f;
    f.initialize();
    f.tunnel->script().answerStart = false;
    f.controller->startConnect();
    // The start has to be under way, so that the controller is destroyed with a wait of its own
    // still open.
    QTRY_COMPARE(f.tunnel->startCount(), 1);
    f.controller.reset(); // the screen goes away while the start is pending
    // Let every abandoned wait run out; the sanitizer build checks for leaks.
    QTest::qWait(int(fastTimings().tunnelStart.count()) + 100);
    // The tunnel goes after the controller, which was given a raw pointer to it. The short wait
    // then runs the event loop once more with both gone.
    f.tunnel.reset();
    QTest::qWait(20);
}

// Start-up as the program runs it: the sequence, then the connect that the
// command line asks for.
static QCoro::Task<> startUp(ConnectionController *controller, bool connectWhenDone)
{
    // The controller is used again after this wait, through a plain pointer, so it must live until
    // the returned task has ended.
    co_await controller->initialize();
    if (connectWhenDone)
        controller->startConnectAtStartup();
}

// Turns Smart VPN on for the fixture's service (the fixture turns it off).
static void enableSmartVpn(ControllerFixture &f, DemoAccounts::Json extra = DemoAccounts::Json::object())
{
    // Entries in `extra` are merged over these two, so a caller can add a setting or replace one
    // given here.
    DemoAccounts::Json patch = {{"smart_vpn_enabled", true}, {"dns", "127.0.0.1"}};
    patch.update(extra);
    f.service.setConfigPatch(patch);
}

static QString allowedIpsOf(const QString &configText)
{
    for (const QString &line : configText.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("AllowedIPs=")))
            return line.mid(11);
    }
    return {};
}

// Two ways to ask for a connect at start-up, crossed with two ways to stop it, give four rows.
void TestConnectionController::noStartupConnectAfterQuitOrDisconnect_data()
{
    QTest::addColumn<bool>("byPreference"); // else by the command line
    QTest::addColumn<bool>("quit");         // else a plain disconnect
    QTest::newRow("preference, quit") << true << true;
    QTest::newRow("preference, disconnect") << true << false;
    QTest::newRow("command line, quit") << false << true;
    QTest::newRow("command line, disconnect") << false << false;
}

void TestConnectionController::noStartupConnectAfterQuitOrDisconnect()
{
    QFETCH(bool, byPreference);
    QFETCH(bool, quit);
    ControllerFixture f;
    if (byPreference)
        runToEnd(f.env.prefs->setConnectOnStart(true));
    // The first load is still on its way when the user asks to stop.
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::late(100ms));
    QList<TunnelStage> stages;
    QObject::connect(f.state.get(), &AppState::vpnStateChanged, f.state.get(), [&stages](TunnelStage s) { stages.append(s); });
    // With the preference set, the controller decides on the connect itself, so the helper must
    // not ask for one too. In the other rows the helper asks once initialize() has ended.
    auto startup = startUp(f.controller.get(), !byPreference);
    // Once the request has reached the service, start-up is waiting for the delayed answer, and
    // the stop lands in the middle of it.
    QTRY_COMPARE(f.configRequests(), 1);
    if (quit)
        QCOMPARE(runToEnd(f.controller->requestQuit()).value, ConnectionController::QuitAnswer::Exit);
    else
        QCOMPARE(runToEnd(f.controller->disconnectVpn()).value, ConnectionController::QuitAnswer::Exit);
    // Runs start-up to its end, so the command line's connect request really is made after the
    // stop and has to be turned down.
    QVERIFY(!runToEnd(std::move(startup)).error);
    QTest::qWait(100);
    QCOMPARE(f.tunnel->startCount(), 0);
    const qsizetype stopped = stages.indexOf(TunnelStage::Disconnected);
    QVERIFY(stopped >= 0);
    // Looks only at the stages from the first Disconnected onwards: whatever came before the stop
    // took hold is allowed.
    QVERIFY(!stages.mid(stopped).contains(TunnelStage::Connecting));
}

void TestConnectionController::quitLoadsNoConfiguration()
{
    ControllerFixture f;
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(503, R"({"detail":"ERR: Maintenance"})"));
    // The failed load leaves the configuration empty. That is the state in which a plain
    // disconnect loads it again, so an unchanged request count after the quit shows that quitting
    // skips this step.
    f.initialize();
    QVERIFY(f.state->config().isEmpty());
    const int requests = f.configRequests();
    // Leaving takes no configuration request, however long it would take.
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::hold());
    QCOMPARE(runToEnd(f.controller->requestQuit()).value, ConnectionController::QuitAnswer::Exit);
    QCOMPARE(f.configRequests(), requests);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    // A plain disconnect with an empty configuration runs the first load again.
    f.service.clearBehaviours();
    QCOMPARE(runToEnd(f.controller->disconnectVpn()).value, ConnectionController::QuitAnswer::Exit);
    QCOMPARE(f.configRequests(), requests + 1);
    QVERIFY(!f.state->config().isEmpty());
}

void TestConnectionController::connectOnStartAfterFailedFetch()
{
    ControllerFixture f;
    // Stored before start-up, which is when the preference takes effect.
    runToEnd(f.env.prefs->setConnectOnStart(true));
    f.service.setBehaviour(QStringLiteral("/api/config"), DemoBehaviour::answer(503, R"({"detail":"ERR: Maintenance"})"));
    f.initialize();
    // Leaves time for a connect that start-up might wrongly have begun.
    QTest::qWait(100);
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QCOMPARE(f.configRequests(), 1); // no connect, so no second fetch
    QCOMPARE(f.tunnel->startCount(), 0);
    QVERIFY(!f.controller->isBusy());

    // With the preference and a working service, start-up connects.
    ControllerFixture g;
    runToEnd(g.env.prefs->setConnectOnStart(true));
    g.initialize();
    QTRY_COMPARE_WITH_TIMEOUT(g.stage(), TunnelStage::Connected, 3000);
    QCOMPARE(g.tunnel->startCount(), 1);
}

void TestConnectionController::staleConnectLeavesBusyToDisconnect()
{
    // The stop outlasts the start's limit, so the overtaken connect ends
    // while the disconnect still runs.
    Timings timings = fastTimings();
    // With the usual limits the stop, at 200 ms, would give up before the start, at 300 ms. Here
    // the start gives up after 150 ms while the stop may take 800 ms, so the connect ends first.
    timings.tunnelStart = 150ms;
    timings.tunnelStop = 800ms;
    ControllerFixture f(timings);
    f.initialize();
    f.tunnel->script().answerStart = false;
    // The task is kept so the test can tell exactly when the overtaken connect has ended.
    auto connecting = f.controller->connectVpn();
    QTRY_COMPARE(f.tunnel->startCount(), 1);
    f.tunnel->script().stallStop = true;
    auto quit = f.controller->requestQuit();
    QCOMPARE(f.stage(), TunnelStage::Disconnecting);
    QVERIFY(!runToEnd(std::move(connecting)).error); // the start timed out meanwhile

    // The connect has ended, but the busy state now belongs to the disconnect. If the connect
    // cleared it on its way out, the quit below would not be cancelled and the start after it
    // would be let through.
    QVERIFY(f.controller->isBusy());
    QCOMPARE(runToEnd(f.controller->requestQuit()).value, ConnectionController::QuitAnswer::Cancel);
    f.controller->startConnect(); // refused while the disconnect runs
    QCOMPARE(f.tunnel->startCount(), 1);
    // The cancelled quit must not send the tunnel a second stop.
    QCOMPARE(f.tunnel->stopCount(), 1);

    QCOMPARE(runToEnd(std::move(quit)).value, ConnectionController::QuitAnswer::Exit);
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(!f.controller->isBusy());
    QCOMPARE(f.tunnel->stopCount(), 1);
}

void TestConnectionController::smartVpnRoutesAroundTheList()
{
    ControllerFixture f;
    enableSmartVpn(f, {{"smart_vpn_max_prefix", 20}});
    f.initialize();
    connectAndWait(f);
    // The list came from the service and was kept for the next connect.
    QCOMPARE(f.service.requests(QStringLiteral("/static/ru_cidr.txt")).size(), 1);
    const QString list = f.env.prefs->smartVpnRuList();
    QVERIFY(!list.isEmpty());
    const QString allowed = allowedIpsOf(f.tunnel->lastConfigText());
    // The expected ranges are built from the stored list with the limit the service sent, 20, and
    // must match the tunnel's text exactly.
    QCOMPARE(allowed, SmartVpn::buildAllowedIps(QStringView(list), 20));
    QVERIFY(allowed != SmartVpn::buildAllowedIps(QStringView(list), 22)); // the service's prefix counts
    // A route for everything would take the listed networks into the tunnel as well.
    QVERIFY(!allowed.contains(QStringLiteral("0.0.0.0/0")));
}

void TestConnectionController::smartVpnStartHasItsOwnLimit()
{
    Timings timings = fastTimings();
    timings.tunnelStart = 100ms;
    // The two limits are set far apart so the elapsed time tells which one was used: with the
    // plain limit the connect would give up 100 ms after the start, with this one only after 800
    // ms.
    timings.tunnelStartSmartVpn = 800ms;
    ControllerFixture f(timings);
    enableSmartVpn(f);
    f.initialize();
    f.tunnel->script().answerStart = false;
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    f.controller->startConnect();
    QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isBusy(), 5000);
    QVERIFY2(clock.elapsed() >= timings.tunnelStartSmartVpn.count(), qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(log.contains(QStringLiteral("Tunnel start timed out")));
}

void TestConnectionController::smartVpnEmptyListEndsAtNoConnection()
{
    ControllerFixture f;
    // No network of the list is as narrow as a /0: nothing of it counts.
    enableSmartVpn(f, {{"smart_vpn_max_prefix", 0}});
    f.initialize();
    LogCapture log;
    f.controller->startConnect();
    QTRY_VERIFY(!f.controller->isBusy());
    // The connect fails before the tunnel is asked, so it ends at NoConnection, where a start that
    // times out ends at Disconnected.
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY2(log.contains(QStringLiteral("Connection generic error: Empty RU CIDR list")), qPrintable(log.lines().join(QLatin1Char('\n'))));
    QCOMPARE(f.tunnel->startCount(), 0);
}

void TestConnectionController::connectUsesConfigAfterListWait()
{
    ControllerFixture f;
    enableSmartVpn(f);
    f.initialize();
    const QString oldEndpoint = f.state->config().endpoint().value();
    f.service.setBehaviour(QStringLiteral("/static/ru_cidr.txt"), DemoBehaviour::late(200ms));
    f.controller->startConnect();
    // The list request shows that the connect is past its own configuration step. The 200 ms delay
    // leaves room to replace the configuration before the tunnel starts.
    QTRY_COMPARE(f.service.requests(QStringLiteral("/static/ru_cidr.txt")).size(), 1);
    // While the list downloads, a new configuration arrives.
    enableSmartVpn(f, {{"endpoint", "203.0.113.7:51820"}});
    QVERIFY(!runToEnd(f.controller->getConfig(true)).error);
    // Guards the test itself: if the old endpoint were the same as the new one, the checks below
    // would pass even with the outdated configuration.
    QCOMPARE_NE(oldEndpoint, QStringLiteral("203.0.113.7:51820"));
    QTRY_COMPARE_WITH_TIMEOUT(f.tunnel->startCount(), 1, 3000);
    QCOMPARE(f.tunnel->lastServerAddress(), QStringLiteral("203.0.113.7:51820"));
    // The newlines on both sides make this match a whole line, not part of a longer value.
    QVERIFY(f.tunnel->lastConfigText().contains(QStringLiteral("\nEndpoint=203.0.113.7:51820\n")));
}

void TestConnectionController::staleStageAnswerIsDropped()
{
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    // A re-sync asks while connected; the answer comes after a disconnect.
    f.tunnel->script().stageAnswerDelay = 100ms;
    auto sync = f.controller->syncActualVpnState();
    // Only the query already sent is meant to be slow. Resetting the delay keeps it from holding
    // up queries made during the disconnect.
    f.tunnel->script().stageAnswerDelay = 0ms;
    f.controller->startDisconnect();
    QTRY_COMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(!runToEnd(std::move(sync)).error);
    // The late answer has now been received. Applying it could move the stage away from
    // Disconnected and set the watchdog running with no tunnel up.
    QCOMPARE(f.stage(), TunnelStage::Disconnected);
    QVERIFY(!f.controller->isWatchdogRunning());
}

void TestConnectionController::failedStageQuery_data()
{
    QTest::addColumn<bool>("timesOut"); // else the query throws
    QTest::addColumn<QString>("logged");
    // Both rows must end the same way and differ only in the logged reason.
    QTest::newRow("refused") << false << QStringLiteral("Failed to get plugin stage: simulated stage query failure");
    QTest::newRow("no answer in time") << true << QStringLiteral("Failed to get plugin stage: Stage query timed out");
}

void TestConnectionController::failedStageQuery()
{
    QFETCH(bool, timesOut);
    QFETCH(QString, logged);
    ControllerFixture f;
    f.initialize();
    connectAndWait(f);
    QVERIFY(f.controller->isWatchdogRunning());
    if (timesOut)
        f.tunnel->script().stageAnswerDelay = fastTimings().stageQuery * 2;
    else
        f.tunnel->script().failStageQuery = true;
    LogCapture log;
    // The re-sync handles the failed query itself: its task ends without an error, and the failure
    // shows only in the log and the stage.
    QVERIFY(!runToEnd(f.controller->syncActualVpnState()).error);
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join(QLatin1Char('\n'))));
    // With no usable answer the controller does not keep the old Connected stage, even though the
    // simulated tunnel was never stopped.
    QCOMPARE(f.stage(), TunnelStage::NoConnection);
    QVERIFY(!f.controller->isWatchdogRunning());
    // Let the abandoned answer arrive; the sanitizer build checks for leaks.
    if (timesOut)
        QTest::qWait(int(f.tunnel->script().stageAnswerDelay.count()));
}

// Runs with a QCoreApplication, since nothing here needs a window system. The moc output is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestConnectionController)
#include "tst_connectioncontroller.moc"
