/*
 * Drives a SystemTunnel against a FakeTunnelDaemon that listens on a socket in a temporary folder,
 * and checks what the client sends, what it reports and which error a call ends with. The daemon's
 * switches are set while no client is connected. On connecting, the client gets a greeting that
 * carries stage and protection; its requests then get answers matched by id, and events may arrive
 * in between. Calls overlap when a test makes several before it hands the first to runToEnd().
 * init() gives each row a new folder.
 */
#include "faketunneldaemon.h"
#include "testsupport.h"
#include "tunnel/systemtunnel.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace TunnelProtocol;

// The client side of the tunnel service's socket, against a stand-in daemon
// on a real local socket: overlapping calls, a missing or closed service,
// what a broken or hostile daemon sends, and the re-attach after a restart.
class TestSystemTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void missingServiceFailsEveryOverlappingCall();
    void overlappingCallsShareOneConnection();
    void waitsEndWhenTheTunnelGoes_data();
    void waitsEndWhenTheTunnelGoes();
    void noPermissionOnTheSocketSaysSo_data();
    void noPermissionOnTheSocketSaysSo();
    void requestsCarryTheProtocolFields();
    void protectionIsWhatTheServiceSays_data();
    void protectionIsWhatTheServiceSays();
    void refusalsInTheUsersLanguage_data();
    void refusalsInTheUsersLanguage();
    void linesThatAreNotAnswersAreSurvived_data();
    void linesThatAreNotAnswersAreSurvived();
    void closeDuringAStartFailsItAtOnce();
    void reattachesWhenTheServiceComesBack_data();
    void reattachesWhenTheServiceComesBack();

private:
    // Valid only after init() has made the folder. Nothing listens here until a test's daemon
    // does, so a test without one meets a missing service.
    QString path() const { return m_dir->path() + QStringLiteral("/tunnel.sock"); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

TunnelStartRequest someStart(QStringList reachable = {})
{
    return {QStringLiteral("192.0.2.1:51820"), QStringLiteral("[Interface]\nAddress=10.0.0.2/32"), QStringLiteral("ext"), std::move(reachable)};
}

// Gives the error code, or an empty string on success, so one comparison covers both.
QString initialize(SystemTunnel &tunnel)
{
    const auto outcome = runToEnd(tunnel.initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("group.tovra")));
    return outcome.error ? outcome.appError().code() : QString();
}

// The Russian texts while it lives, when asked for.
class RussianTexts
{
public:
    explicit RussianTexts(bool on)
    {
        // If the texts cannot be loaded nothing is installed and messages stay English, which the
        // Russian rows then show as a failure.
        if (on && m_translator.load(QStringLiteral(":/i18n/tovra_ru.qm")))
            QCoreApplication::installTranslator(&m_translator);
    }
    ~RussianTexts() { QCoreApplication::removeTranslator(&m_translator); }

private:
    // The application does not own an installed translator, so the destructor takes it out before
    // this member goes.
    QTranslator m_translator;
};

const QString notRunning = QStringLiteral("The Tovra tunnel service is not running. Start it with: sudo systemctl start tovra-tunneld");

} // namespace

void TestSystemTunnel::init()
{
    // QtTest calls init() before each test function and each data row; the assignment also deletes
    // the folder of the row before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestSystemTunnel::missingServiceFailsEveryOverlappingCall()
{
    // The program's own start-up does this: initialise, ask the stage and
    // connect, all before the first call has failed.
    SystemTunnel tunnel(path());
    auto first = tunnel.initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("group.tovra"));
    auto stage = tunnel.currentStage();
    auto start = tunnel.start(someStart());
    auto stop = tunnel.stop(TunnelStopMode::LiftProtection);
    // All four calls are pending by now. Each must end with the same refusal of its own; the list
    // runs them all to the end before the first check.
    for (const AppError &error : {runToEnd(std::move(first)).appError(), runToEnd(std::move(stage)).appError(),
                                  runToEnd(std::move(start)).appError(), runToEnd(std::move(stop)).appError()}) {
        QCOMPARE(error.kind(), AppError::Kind::TunnelRefusal);
        QCOMPARE(error.code(), Code::unavailable);
        QCOMPARE(error.body(), notRunning);
        QVERIFY(TunnelService::isUserFacingRefusal(error.code()));
    }
}

void TestSystemTunnel::overlappingCallsShareOneConnection()
{
    FakeTunnelDaemon daemon(path());
    // Without a greeting neither call can proceed, which holds both in the waiting state.
    daemon.greet = false;
    QVERIFY(daemon.listen());
    SystemTunnel tunnel(path());
    auto stage = tunnel.currentStage();
    auto start = tunnel.start(someStart());
    QTRY_COMPARE(daemon.connectedClients(), 1);
    // Time for a second connection to turn up, if the client made one.
    QTest::qWait(50);
    // Both wait for the one greeting; nobody made a second connection.
    QCOMPARE(daemon.connectedClients(), 1);
    // One greeting must release both waiting calls, and each request must then go out once.
    daemon.send(TunnelProtocol::event(eventHello, {{Field::stage, Stage::disconnected}}));
    QVERIFY(!runToEnd(std::move(stage)).error);
    QVERIFY(!runToEnd(std::move(start)).error);
    QCOMPARE(daemon.connectedClients(), 1);
    QCOMPARE(daemon.requestsFor(opStart).size(), 1);
    QCOMPARE(daemon.requestsFor(opStage).size(), 1);
}

void TestSystemTunnel::waitsEndWhenTheTunnelGoes_data()
{
    QTest::addColumn<bool>("greeted"); // else the daemon never greets
    QTest::newRow("waiting for the greeting") << false;
    QTest::newRow("waiting for an answer") << true;
}

void TestSystemTunnel::waitsEndWhenTheTunnelGoes()
{
    QFETCH(bool, greeted);
    FakeTunnelDaemon daemon(path());
    daemon.greet = greeted;
    daemon.answerStarts = false;
    QVERIFY(daemon.listen());
    // On the heap, so that the client can be destroyed while its call is still pending.
    auto tunnel = std::make_unique<SystemTunnel>(path());
    auto start = tunnel->start(someStart());
    QTRY_COMPARE(daemon.connectedClients(), 1);
    // Marks where the call is waiting: once the request has arrived, it waits for an answer that
    // does not come. Without a greeting, the connection made above is as far as it gets.
    if (greeted)
        QTRY_COMPARE(daemon.requestsFor(opStart).size(), 1);
    tunnel.reset();
    // The call ends at once, with an error, and touches nothing of the
    // object that went (the sanitizer build checks).
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runToEnd(std::move(start));
    QVERIFY(outcome.error);
    // One second leaves room for a slow machine and still tells an immediate end from a wait.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
}

void TestSystemTunnel::noPermissionOnTheSocketSaysSo_data()
{
    QTest::addColumn<bool>("russian");
    QTest::newRow("English") << false;
    QTest::newRow("Russian") << true;
}

void TestSystemTunnel::noPermissionOnTheSocketSaysSo()
{
    QFETCH(bool, russian);
    // The service's folder is closed to this user: connect() fails with
    // EACCES before the service could say anything.
    const QString folder = m_dir->path() + QStringLiteral("/run");
    QVERIFY(QDir().mkdir(folder));
    const QString socket = folder + QStringLiteral("/tunnel.sock");
    FakeTunnelDaemon daemon(socket);
    QVERIFY(daemon.listen());
    // Connecting to a local socket needs search permission on its folder. The mode is taken away
    // only after listen(), which has to create the socket in there.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0), 0);
    // Needed on every way out, a failed check included: a folder with mode 0 could not be emptied
    // when the temporary folder is deleted.
    const auto reopen = qScopeGuard([&folder] { ::chmod(QFile::encodeName(folder).constData(), 0700); });

    const RussianTexts texts(russian);

    SystemTunnel tunnel(socket);
    // Root passes every permission check; as another user for the file
    // system only (this thread, for the connect), it is refused like anyone.
    const uid_t fsuid = ::geteuid() == 0 ? 65534 : ::geteuid();
    // setfsuid() returns the previous id, which is put back right after the next call. The
    // connection attempt therefore has to happen inside initialize(); left to the event loop, it
    // would run with the old id again.
    const int before = ::setfsuid(fsuid);
    auto attach = tunnel.initialize(QStringLiteral("tovra"), QStringLiteral("Tovra"), QStringLiteral("group.tovra"));
    ::setfsuid(before);
    const auto outcome = runToEnd(std::move(attach));
    QVERIFY(outcome.error);
    const AppError error = outcome.appError();
    QCOMPARE(error.code(), Code::notPermitted);
    QVERIFY(TunnelService::isUserFacingRefusal(error.code()));
    QCOMPARE(error.body(), russian ? QStringLiteral("Этому пользователю нельзя пользоваться службой туннеля Tovra. Добавьте себя в группу «tovra» и войдите в систему заново.")
                                   : QStringLiteral("This user may not use the Tovra tunnel service. Add yourself to the group \"tovra\" and log in again."));
    // The refusal came from the file system: the daemon saw no client.
    QCOMPARE(daemon.connectedClients(), 0);
}

void TestSystemTunnel::requestsCarryTheProtocolFields()
{
    FakeTunnelDaemon daemon(path());
    daemon.protection = true; // left by a crashed run
    QVERIFY(daemon.listen());
    SystemTunnel tunnel(path());
    QCOMPARE(initialize(tunnel), QString());
    // The block left behind is known from the greeting, before any start of this client.
    QVERIFY(tunnel.isProtecting());

    // More service endpoints than a start may carry: the first ones go.
    QStringList reachable{QStringLiteral("192.0.2.7:443"), QStringLiteral("[2001:db8::7]:443")};
    // Two addresses and maxAllow more make 18, as the warning says. The first 16 go out: both from
    // the list above and the first 14 that this loop adds.
    for (int i = 0; i < maxAllow; ++i)
        reachable << QStringLiteral("198.51.100.%1:443").arg(i + 1);
    QTest::ignoreMessage(QtWarningMsg, "Only the first 16 of 18 service endpoints stay reachable while leak protection blocks");
    QVERIFY(!runToEnd(tunnel.start(someStart(reachable))).error);
    reachable = reachable.mid(0, maxAllow);
    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::KeepProtection)).error);
    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error);
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Disconnected);
    QVERIFY(!tunnel.isProtecting());

    // value(0) gives an empty object if no start arrived, so the comparisons fail instead of
    // reading past the end.
    const QJsonObject start = daemon.requestsFor(opStart).value(0);
    QCOMPARE(start.value(Field::config).toString(), someStart().configText);
    QCOMPARE(start.value(Field::server).toString(), QStringLiteral("192.0.2.1:51820"));
    // Compares the order too: the list is cut at its end and not rearranged.
    QCOMPARE(start.value(Field::allow).toArray().toVariantList(), QVariantList(reachable.cbegin(), reachable.cend()));
    const QList<QJsonObject> stops = daemon.requestsFor(opStop);
    QCOMPARE(stops.size(), 2);
    // Compared as JSON values and not through toBool(), so a missing field does not pass for false
    // in the second stop.
    QCOMPARE(stops.at(0).value(Field::keepProtection), QJsonValue(true));
    QCOMPARE(stops.at(1).value(Field::keepProtection), QJsonValue(false));
    for (const QJsonObject &request : daemon.requests)
        QCOMPARE(request.value(QStringLiteral("v")).toInt(), version);
}

void TestSystemTunnel::protectionIsWhatTheServiceSays_data()
{
    QTest::addColumn<bool>("blockingBefore"); // as the greeting says
    QTest::addColumn<QString>("call");        // start, keep (a kept stop), lift
    QTest::addColumn<bool>("stopsLift");      // false: the block stays after a lifting stop
    QTest::addColumn<QString>("stopFails");   // the stop's error code
    QTest::addColumn<bool>("blocking");       // what the client believes after the call
    QTest::newRow("start: the answer says it blocks") << false << "start" << true << QString() << true;
    QTest::newRow("kept stop: still blocking") << true << "keep" << true << QString() << true;
    QTest::newRow("lifting stop: lifted") << true << "lift" << true << QString() << false;
    // The stop succeeds here, yet its answer says that the block is still up; the client must
    // believe the answer and not the mode it asked for.
    QTest::newRow("lifting stop: the block stays") << true << "lift" << false << QString() << true;
    // A failed stop does not count as lifting, so the client keeps to the last known state.
    QTest::newRow("lifting stop fails: as last said") << true << "lift" << true << QString(Code::system) << true;
}

void TestSystemTunnel::protectionIsWhatTheServiceSays()
{
    QFETCH(bool, blockingBefore);
    QFETCH(QString, call);
    QFETCH(bool, stopsLift);
    QFETCH(QString, stopFails);
    QFETCH(bool, blocking);
    FakeTunnelDaemon daemon(path());
    daemon.protection = blockingBefore;
    daemon.stopsLift = stopsLift;
    daemon.failStopsWith = stopFails;
    daemon.quietStages = true; // only the greeting and the answers say it
    QVERIFY(daemon.listen());
    SystemTunnel tunnel(path());
    QCOMPARE(initialize(tunnel), QString());
    QCOMPARE(tunnel.isProtecting(), blockingBefore);

    const auto outcome = call == QLatin1String("start") ? runToEnd(tunnel.start(someStart()))
                       : runToEnd(tunnel.stop(call == QLatin1String("keep") ? TunnelStopMode::KeepProtection : TunnelStopMode::LiftProtection));
    // stopFails is empty for the rows that succeed, the start included.
    QCOMPARE(outcome.error ? outcome.appError().code() : QString(), stopFails);
    QCOMPARE(tunnel.isProtecting(), blocking);
    // Belief and fact must agree: the daemon's own flag is the measure.
    QCOMPARE(tunnel.isProtecting(), daemon.protection);
}

void TestSystemTunnel::refusalsInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("russian");
    QTest::addColumn<bool>("userFacing");
    QTest::addColumn<QString>("message");
    QTest::newRow("server did not answer") << Code::serverUnreachable << false << true
                                           << QStringLiteral("The VPN server did not answer. Try again later or choose another region.");
    QTest::newRow("server did not answer, ru") << Code::serverUnreachable << true << true
                                               << QStringLiteral("VPN-сервер не ответил. Попробуйте позже или выберите другой регион.");
    QTest::newRow("no way to set DNS") << Code::dnsUnavailable << false << true
                                       << QStringLiteral("The tunnel's DNS could not be set on this system, so Tovra did not connect. "
                                                         "Install systemd-resolved or resolvconf and connect again.");
    QTest::newRow("no way to set DNS, ru") << Code::dnsUnavailable << true << true
                                           << QStringLiteral("Не удалось настроить DNS туннеля в этой системе, поэтому Tovra не подключилась. "
                                                             "Установите systemd-resolved или resolvconf и подключитесь снова.");
    QTest::newRow("needs AmneziaWG, ru") << Code::needsAmneziaWg << true << true
                                         << QStringLiteral("Этому серверу нужен AmneziaWG. Установите инструменты AmneziaWG (awg и amneziawg-go) и подключитесь снова.");
    // Not user-facing: this code's message is the daemon's own text, left untranslated even with
    // the Russian texts installed.
    QTest::newRow("a step failed: the service's words") << Code::system << true << false << QStringLiteral("The start failed");
}

void TestSystemTunnel::refusalsInTheUsersLanguage()
{
    QFETCH(QString, code);
    QFETCH(bool, russian);
    QFETCH(bool, userFacing);
    QFETCH(QString, message);
    // Has to live across both the call and the comparison, whichever of them looks up the
    // translation.
    const RussianTexts texts(russian);
    FakeTunnelDaemon daemon(path());
    daemon.failStartsWith = code;
    QVERIFY(daemon.listen());
    SystemTunnel tunnel(path());
    // No initialize() first: the start makes the connection itself.
    const auto outcome = runToEnd(tunnel.start(someStart()));
    QVERIFY(outcome.error);
    const AppError error = outcome.appError();
    QCOMPARE(error.kind(), AppError::Kind::TunnelRefusal);
    QCOMPARE(error.code(), code);
    QCOMPARE(error.body(), message);
    QCOMPARE(TunnelService::isUserFacingRefusal(code), userFacing);
}

void TestSystemTunnel::linesThatAreNotAnswersAreSurvived_data()
{
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<QList<TunnelStage>>("stages");  // reported from those lines
    QTest::addColumn<QList<quint64>>("received");    // traffic reported from them
    const QByteArray overLong = QByteArray(maxLineBytes + 10, 'x') + '\n';
    QTest::newRow("garbage") << QByteArray("\x01\x02garbage{{\n[1,2]\n\n") << QList<TunnelStage>{} << QList<quint64>{};
    QTest::newRow("an over-long line") << overLong << QList<TunnelStage>{} << QList<quint64>{};
    // The whole run of y's up to the line end must be dropped, though it is over the limit long
    // before that end comes. The stage event behind it must still be read, which proves that the
    // client found the start of the next line.
    QTest::newRow("an over-long line without its end, then a line")
        << QByteArray(maxLineBytes, 'y') + QByteArray(1000, 'y') + "\n" + TunnelProtocol::event(eventStage, {{Field::stage, Stage::connecting}})
        << QList<TunnelStage>{TunnelStage::Connecting} << QList<quint64>{};
    // The ids are one far beyond the requests made, a negative one, 0, and a string in place of a
    // number. None may be held for a later request.
    QTest::newRow("answers nobody asked for")
        << okAnswer(999) + okAnswer(-1) + errorAnswer(0, Code::busy, QStringLiteral("x")) + QByteArray("{\"ok\":true,\"id\":\"7\"}\n")
        << QList<TunnelStage>{} << QList<quint64>{};
    // An unknown stage is still reported, as NoConnection, instead of being ignored.
    QTest::newRow("a stage this client does not know")
        << TunnelProtocol::event(eventStage, {{Field::stage, QStringLiteral("exploding")}}) << QList<TunnelStage>{TunnelStage::NoConnection} << QList<quint64>{};
    // Both events are reported. A string is no count even if it holds digits, so the first gives
    // 0; the second gives its 1536 although tx is out of range.
    QTest::newRow("traffic that is not a count")
        << TunnelProtocol::event(eventTraffic, {{Field::rx, QStringLiteral("1536")}, {Field::tx, -5}}) + TunnelProtocol::event(eventTraffic, {{Field::rx, 1536}, {Field::tx, 1e30}})
        << QList<TunnelStage>{} << QList<quint64>{0, 1536};
    QTest::newRow("an event of another kind") << TunnelProtocol::event(QStringLiteral("reboot")) << QList<TunnelStage>{} << QList<quint64>{};
}

void TestSystemTunnel::linesThatAreNotAnswersAreSurvived()
{
    QFETCH(QByteArray, lines);
    QFETCH(QList<TunnelStage>, stages);
    QFETCH(QList<quint64>, received);
    FakeTunnelDaemon daemon(path());
    QVERIFY(daemon.listen());
    SystemTunnel tunnel(path());
    QCOMPARE(initialize(tunnel), QString());
    // Set up after initialize(), since the greeting reports a stage too and would be counted.
    QSignalSpy stageSpy(&tunnel, &TunnelService::stageReported);
    QSignalSpy trafficSpy(&tunnel, &TunnelService::trafficReported);

    // Sent before the next request, so these lines precede its answer in the stream: once that
    // answer is here, they have been dealt with.
    daemon.send(lines);
    // The next request is answered as usual on the same connection.
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Disconnected);
    QCOMPARE(daemon.connectedClients(), 1);
    // Answers with an id that no call waits for must be dropped, not stored.
    QCOMPARE(tunnel.heldAnswers(), 0);
    QCOMPARE(tunnel.awaitedAnswers(), 0);
    QList<TunnelStage> seenStages;
    for (const QList<QVariant> &signal : std::as_const(stageSpy))
        seenStages.append(signal.at(0).value<TunnelStage>());
    QCOMPARE(seenStages, stages);
    QList<quint64> seenTraffic;
    for (const QList<QVariant> &signal : std::as_const(trafficSpy))
        seenTraffic.append(signal.at(0).value<TunnelTraffic>().received);
    QCOMPARE(seenTraffic, received);
}

void TestSystemTunnel::closeDuringAStartFailsItAtOnce()
{
    FakeTunnelDaemon daemon(path());
    daemon.answerStarts = false;
    QVERIFY(daemon.listen());
    SystemTunnel tunnel(path());
    QSignalSpy lost(&tunnel, &TunnelService::serviceLost);
    auto start = tunnel.start(someStart());
    // The request has to be with the daemon first; closing earlier would test the wait for the
    // connection or the greeting instead.
    QTRY_COMPARE(daemon.requestsFor(opStart).size(), 1);
    daemon.close();
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runToEnd(std::move(start));
    QVERIFY(outcome.error);
    QCOMPARE(outcome.appError().code(), Code::unavailable);
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    // The loss is reported once, besides the error that the call gets.
    QCOMPARE(lost.size(), 1);
    QCOMPARE(tunnel.awaitedAnswers(), 0);
}

void TestSystemTunnel::reattachesWhenTheServiceComesBack_data()
{
    QTest::addColumn<bool>("thereAtStart"); // else it appears after the client began
    QTest::newRow("restarted") << true;
    QTest::newRow("started after the client") << false;
}

void TestSystemTunnel::reattachesWhenTheServiceComesBack()
{
    QFETCH(bool, thereAtStart);
    FakeTunnelDaemon daemon(path());
    daemon.stage = Stage::connected;
    // The second argument is the pause between the watch's attempts; at 30 ms about three fit into
    // the 100 ms that pass below.
    SystemTunnel tunnel(path(), 30ms);
    QSignalSpy lost(&tunnel, &TunnelService::serviceLost);
    QSignalSpy returned(&tunnel, &TunnelService::serviceReturned);
    QSignalSpy stages(&tunnel, &TunnelService::stageReported);
    if (thereAtStart) {
        QVERIFY(daemon.listen());
        QCOMPARE(initialize(tunnel), QString());
        QCOMPARE(stages.size(), 1); // the greeting's stage: the tunnel is up
        daemon.close();
        QTRY_COMPARE(lost.size(), 1);
        // The loss also brings a Disconnected stage, though the stage given by the greeting was
        // connected.
        QCOMPARE(stages.last().at(0).value<TunnelStage>(), TunnelStage::Disconnected);
    } else {
        QCOMPARE(initialize(tunnel), Code::unavailable);
        QCOMPARE(lost.size(), 0);
    }
    // While it is away, calls fail at once.
    QCOMPARE(runToEnd(tunnel.currentStage()).appError().code(), Code::unavailable);

    // It comes back after a crash: tunnel down, the block kept.
    daemon.stage = Stage::disconnected;
    daemon.protection = true;
    QTest::qWait(100); // several attempts of the watch find nothing
    QVERIFY(daemon.listen());
    QTRY_COMPARE(returned.size(), 1);
    QVERIFY(tunnel.isProtecting());
    QCOMPARE(daemon.connectedClients(), 1);
    QVERIFY(daemon.requests.isEmpty()); // found by the watch, not by a request
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Disconnected);
    // The failed attempts in between add no further loss, and a service that was not there at the
    // start is not reported as lost at all.
    QCOMPARE(lost.size(), thereAtStart ? 1 : 0);
}

QTEST_GUILESS_MAIN(TestSystemTunnel)
#include "tst_systemtunnel.moc"
