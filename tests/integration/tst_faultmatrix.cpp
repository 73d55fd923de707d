#include "connection/connectioncontroller.h"
#include "core/appstate.h"
#include "demoservice.h"
#include "service/accountapi.h"
#include "service/errormessage.h"
#include "service/httpexchange.h"
#include "service/serviceclient.h"
#include "testsupport.h"
#include "tinydisk.h"
#include "tunnel/simulatedtunnel.h"
#include "tunnel/smartvpn.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLockFile>
#include <QSignalSpy>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>

using namespace std::chrono_literals;

// Every way the service can fail, crossed with every flow that fetches from
// it: the end state, the message, how long it took, and that no request is
// left running afterwards.
class TestFaultMatrix : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Builds 17 faults times 4 flows, 68 rows; a new fault needs a value in Fault, a case in
    // apply() and an entry in the rows table.
    void faults_data();
    void faults();
    void listAndDiskFaults_data();
    void listAndDiskFaults();
};

namespace {

// The first value meets the fault on its very first fetch. The others start from a configuration
// that loaded well, and WatchdogReconnect also from a connected tunnel.
enum class Flow { FirstLoad, Connect, WatchdogReconnect, AccountRequest };

enum class Fault {
    DefaultHostDown,
    AlternateDownToo,
    TlsUntrusted,
    WrongCertificateHost,
    SlowAnswer,
    NeverAnswers,
    ResetMidBody,
    Html500,
    InvalidJson200,
    OversizedBody,
    RedirectElsewhere,
    DeepJson200,
    DeepDetail500,
    EmptyObject200,
    Dribbled,
    ExpiredCertificate,
    NotYetValidCertificate,
};

const QString configPath = QStringLiteral("/api/config");
const QString paymentPath = QStringLiteral("/api/payment-link");
// Short enough to be shown whole: the rows expect this page, tags included, as the message.
const QByteArray htmlPage = "<html><body><h1>500 Internal Server Error</h1></body></html>";
// 100,000 levels (200 KB): once a stack overflow at the first fetch.
const QByteArray deepNesting = QByteArray(100000, '[') + QByteArray(100000, ']');
// The site and endpoint fields are filled in, so the nesting is what the reader has to trip over,
// not a missing field.
const QByteArray deepConfig = "{\"site\":\"https://tovra.test\",\"endpoint\":\"127.0.0.1:51820\",\"x\":" + deepNesting + "}";
const QByteArray deepDetail = "{\"detail\":" + deepNesting + "}";

// Short limits, so that timeouts happen within a test run. The fixture hands the same values to
// the environment and to AppState, and the slow answer's delay and the time limit in faults() are
// computed from them.
Timings matrixTimings()
{
    Timings t;
    // Long enough that a loaded machine still moves a 2 MiB answer in time.
    t.configRequest = 1000ms;
    t.accountRequest = 1000ms;
    t.tunnelStart = 300ms;
    t.tunnelStop = 200ms;
    t.stageQuery = 200ms;
    t.resyncAfterConnect = 20ms;
    t.healthInterval = 60ms;
    t.healthProbe = 40ms;
    t.reconnectRetry = 60s; // one attempt per case
    t.stopPollInterval = 10ms;
    t.stopWaitLimit = 300ms;
    t.stopSettle = 10ms;
    return t;
}

// The product's engine against three stand-ins: the default host, the
// alternate host, and the one serving the fallback host document; a fourth
// is where redirects point. The preferences live at `prefsPath` when given.
struct MatrixFixture {
    // Puts the whole chain together: services first, then the state that holds their addresses,
    // then client, API and controller. The hosts must be running before their URLs are read.
    explicit MatrixFixture(const QString &prefsPath = QString())
        : env(matrixTimings())
    {
        // Must come before the setup below, which takes a plain pointer to the preferences;
        // replacing them later would leave AppState with a dangling one.
        if (!prefsPath.isEmpty())
            env.prefs = std::make_unique<Preferences>(prefsPath);
        for (DemoService *service : {&primary, &alternate}) {
            service->setApiToken(token);
            QVERIFY(service->start(0, true));
            // The smart VPN is off so that the service matrix is not mixed up with list fetches;
            // listAndDiskFaults() turns it on. The cache time of 60 is what the connect flow steps
            // past by moving the clock 120 seconds.
            service->setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"config_cache_time", 60}});
        }
        QVERIFY(snippets.start());
        QVERIFY(elsewhere.start());
        // Gives the fallback its path: when the default host fails, the host document served here
        // leads to the alternate.
        snippets.setAlternate(alternate);

        AppState::Setup setup;
        setup.prefs = env.prefs.get();
        setup.platform = &env.platform;
        setup.clock = &env.clock;
        setup.timings = matrixTimings();
        setup.deviceId = env.platform.id;
        setup.lang = QStringLiteral("en");
        setup.localeName = env.platform.locale;
        setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("10")};
        setup.defaultHost = primary.url();
        setup.snippetUrl = snippets.hostDocumentUrl();
        setup.clientToken = token;
        state = std::make_unique<AppState>(std::move(setup));
        client = std::make_unique<ServiceClient>(state.get(), &network);
        // With the demo CA accepted, a certificate failure in the matrix comes from the reissued
        // certificate and not from the one the hosts normally use.
        client->setExtraCaCertificates(DemoCertificates::testCa());
        api = std::make_unique<AccountApi>(client.get());
        // Failures of account requests arrive as this signal, not in the tips, so they are
        // gathered here for faults() to count and read.
        QObject::connect(api.get(), &AccountApi::notice, api.get(), [this](const QString &text) { notices.append(text); });

        // Start and connect take 10 + 20 = 30 ms against a limit of 300 ms, and a stop 10 ms
        // against 200 ms, so the tunnel itself is not what times out.
        SimulatedTunnel::Script script;
        script.startDelay = 10ms;
        script.connectDelay = 20ms;
        script.stopDelay = 10ms;
        script.trafficInterval = 50ms;
        tunnel.setScript(script);
        // Probes go to the simulated tunnel's own ports on this machine. That lets
        // setProbesAnswered() decide whether the watchdog sees a healthy connection, with no
        // outside network involved.
        ProbeTargets targets;
        targets.tcpAddress = QHostAddress::LocalHost;
        targets.tcpPort = tunnel.tcpPort();
        targets.dnsPort = tunnel.dnsPort();
        controller = std::make_unique<ConnectionController>(state.get(), &tunnel, client.get(), &network, targets);
    }

    // Restarts a host on its port with another certificate.
    static void reissue(DemoService &service, DemoService::Issuer issuer)
    {
        // The same port is used again because AppState already holds this host's address; on
        // another port the row would test an unreachable host instead of a bad certificate.
        const quint16 port = service.port();
        QVERIFY(service.start(port, true, issuer));
    }

    // Breaks the services of a running fixture. Apart from DefaultHostDown, each fault hits both
    // hosts, since a healthy alternate would let the fallback hide it.
    void apply(Fault fault)
    {
        // Covers the configuration and the payment link together, so one fault serves all four
        // flows.
        const auto both = [this](const DemoBehaviour &behaviour) {
            for (DemoService *service : {&primary, &alternate}) {
                service->setBehaviour(configPath, behaviour);
                service->setBehaviour(paymentPath, behaviour);
            }
        };
        switch (fault) {
        case Fault::DefaultHostDown:
            // The alternate stays up: configuration fetches recover through it, while the account
            // request, having no fallback, fails.
            primary.stop();
            break;
        case Fault::AlternateDownToo:
            primary.stop();
            alternate.stop();
            break;
        case Fault::TlsUntrusted:
            reissue(primary, DemoService::Issuer::UnknownCa);
            reissue(alternate, DemoService::Issuer::UnknownCa);
            break;
        case Fault::WrongCertificateHost:
            reissue(primary, DemoService::Issuer::WrongHost);
            reissue(alternate, DemoService::Issuer::WrongHost);
            break;
        case Fault::SlowAnswer:
            // 1000 + 300 = 1300 ms: a correct answer does come, but after both request limits have
            // run out.
            both(DemoBehaviour::late(matrixTimings().configRequest + 300ms));
            break;
        case Fault::NeverAnswers:
            both(DemoBehaviour::hold());
            break;
        case Fault::ResetMidBody:
            both(DemoBehaviour::resetMidBody());
            break;
        case Fault::Html500:
            both(DemoBehaviour::answer(500, htmlPage, "text/html; charset=utf-8"));
            break;
        case Fault::InvalidJson200:
            both(DemoBehaviour::badJson());
            break;
        case Fault::OversizedBody:
            // Valid JSON of 2,097,162 bytes, 2 MiB of padding and 10 bytes around it, so only its
            // size can be the reason to refuse it.
            both(DemoBehaviour::answer(200, "{\"pad\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"));
            break;
        case Fault::RedirectElsewhere:
            for (DemoService *service : {&primary, &alternate}) {
                // The target keeps the path and changes the host, so a client that followed the
                // redirect would show up in the request log of `elsewhere`.
                for (const QString &path : {configPath, paymentPath})
                    service->setBehaviour(path, DemoBehaviour::redirect(QUrl(elsewhere.url().toString() + path)));
            }
            break;
        case Fault::DeepJson200:
            both(DemoBehaviour::answer(200, deepConfig));
            break;
        case Fault::DeepDetail500:
            both(DemoBehaviour::answer(500, deepDetail));
            break;
        case Fault::EmptyObject200:
            both(DemoBehaviour::answer(200, "{}"));
            break;
        case Fault::Dribbled:
            // Never silent for more than 40 ms, done only after seconds.
            both(DemoBehaviour::dribble(40ms));
            break;
        case Fault::ExpiredCertificate:
            reissue(primary, DemoService::Issuer::Expired);
            reissue(alternate, DemoService::Issuer::Expired);
            break;
        case Fault::NotYetValidCertificate:
            reissue(primary, DemoService::Issuer::NotYetValid);
            reissue(alternate, DemoService::Issuer::NotYetValid);
            break;
        }
    }

    static inline const QString token = QStringLiteral("abc123def456ghi789");

    // Members are destroyed in reverse order: the controller goes before the tunnel, client and
    // state it was given pointers to, and the environment outlives the AppState that uses its
    // preferences and clock. Keep that order when adding members.
    TestEnvironment env;
    DemoService primary;
    DemoService alternate;
    DemoService snippets;
    DemoService elsewhere;
    QNetworkAccessManager network;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<AccountApi> api;
    SimulatedTunnel tunnel;
    std::unique_ptr<ConnectionController> controller;
    QStringList notices;
};

} // namespace

// Lets the enums travel through the test's data columns. The macro specializes a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Flow)
Q_DECLARE_METATYPE(Fault)

void TestFaultMatrix::faults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Flow>("flow");
    QTest::addColumn<QString>("message"); // null: the flow succeeds

    // Left null on purpose: faults() takes a null message as success, and an empty but non-null
    // string would count as a failure.
    const QString ok;
    const QString unavailable = ErrorMessage::serverUnavailable();
    const QString certificate = ErrorMessage::certificateFailed();
    const QString timeout = ErrorMessage::timedOut();
    const QString html = QString::fromUtf8(htmlPage);
    const QString tooLarge = Http::bodyTooLargeMessage();

    // What each flow ends with; the account request (the payment link) has
    // no host fallback and its own reading of a 200 answer.
    struct Row {
        const char *name;
        Fault fault;
        QString load;    // first load, connect, watchdog reconnect
        QString account; // the account request's notice
    };
    // The first entry is the only one where a flow succeeds. The two columns also differ where the
    // host did answer but gave nothing usable: loading a configuration names the exact trouble,
    // while the account request falls back to the generic text.
    const Row rows[] = {
        {"default host down", Fault::DefaultHostDown, ok, unavailable},
        {"alternate down too", Fault::AlternateDownToo, unavailable, unavailable},
        {"TLS untrusted", Fault::TlsUntrusted, certificate, certificate},
        {"wrong certificate host", Fault::WrongCertificateHost, certificate, certificate},
        {"slow answer", Fault::SlowAnswer, timeout, timeout},
        {"never answers", Fault::NeverAnswers, timeout, timeout},
        {"reset mid-body", Fault::ResetMidBody, unavailable, unavailable},
        {"500 with HTML", Fault::Html500, html, html},
        {"200 with invalid JSON", Fault::InvalidJson200, QStringLiteral("the configuration is not valid JSON"), ErrorMessage::genericError()},
        {"oversized body", Fault::OversizedBody, tooLarge, tooLarge},
        {"redirect to another host", Fault::RedirectElsewhere, QStringLiteral("HTTP 307"), ErrorMessage::genericError()},
        {"200 nested 100000 deep", Fault::DeepJson200, ServiceConfig::tooDeepMessage(), ErrorMessage::genericError()},
        // Not read as JSON past the limit, and far too long for a message:
        // the status, or the notice's fallback.
        {"500 with a detail nested 100000 deep", Fault::DeepDetail500, QStringLiteral("HTTP 500"), ErrorMessage::genericError()},
        {"200 with an empty object", Fault::EmptyObject200, ServiceConfig::emptyMessage(), ErrorMessage::genericError()},
        {"answer dribbled slowly", Fault::Dribbled, timeout, timeout},
        {"expired certificate", Fault::ExpiredCertificate, certificate, certificate},
        {"certificate not yet valid", Fault::NotYetValidCertificate, certificate, certificate},
    };
    const struct {
        const char *name;
        Flow flow;
    } flows[] = {
        {"first load", Flow::FirstLoad},
        {"connect", Flow::Connect},
        {"watchdog reconnect", Flow::WatchdogReconnect},
        {"account request", Flow::AccountRequest},
    };
    for (const Row &row : rows) {
        for (const auto &flow : flows) {
            // Gives names such as "default host down / connect", by which a single row can be run.
            QTest::addRow("%s / %s", row.name, flow.name) << row.fault << flow.flow << (flow.flow == Flow::AccountRequest ? row.account : row.load);
        }
    }
}

// Brings the fixture to the flow's starting point, applies the fault, runs the flow to its end
// under a stopwatch, and then compares state, tips or notices and tunnel starts with the row.
void TestFaultMatrix::faults()
{
    QFETCH(Fault, fault);
    QFETCH(Flow, flow);
    QFETCH(QString, message);
    const bool succeeds = message.isNull();

    MatrixFixture f;
    const Timings timings = matrixTimings();
    // The longest any flow may take: two configuration requests and the
    // host document, with room for a slow machine.
    const qint64 limitMs = 2 * timings.configRequest.count() + 2000;
    QElapsedTimer elapsed;

    // A first load must not have a configuration yet, so it skips this step; the other flows need
    // one that was fetched while the services were healthy.
    if (flow != Flow::FirstLoad) {
        const auto started = runToEnd(f.controller->initialize());
        QVERIFY(!started.error);
        QCOMPARE(f.state->vpnState(), TunnelStage::WaitingConnection);
    }
    if (flow == Flow::WatchdogReconnect) {
        f.controller->startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
        // The connect has to be over before the fault goes in, or its tail could be mixed up with
        // the reconnect. The tunnel has been started once at this point.
        QTRY_VERIFY(!f.controller->isBusy());
    }

    f.apply(fault);
    switch (flow) {
    case Flow::FirstLoad:
        elapsed.start();
        // A failed load still ends without an error here; the failure is read from the state and
        // its tips further down.
        QVERIFY(!runToEnd(f.controller->initialize()).error);
        break;
    case Flow::Connect:
        f.env.clock.advanceSecs(120); // past config_cache_time: the connect fetches
        elapsed.start();
        QVERIFY(!runToEnd(f.controller->connectVpn()).error);
        break;
    case Flow::WatchdogReconnect: {
        // A fast failure can start and end the reconnect between two polls,
        // so its start is caught by the change signal (from false: it began).
        QSignalSpy reconnectChanges(f.controller.get(), &ConnectionController::isAutoReconnectingChanged);
        // Unanswered probes make the watchdog act. They are answered again as soon as the
        // reconnect has begun, so that a tunnel that comes back is not judged dead once more.
        f.tunnel.setProbesAnswered(false);
        QTRY_VERIFY_WITH_TIMEOUT(reconnectChanges.count() >= 1, 3000);
        elapsed.start();
        f.tunnel.setProbesAnswered(true);
        // Waits 2000 ms longer than the limit, so that a reconnect only somewhat too slow reaches
        // the check below and is reported with its duration.
        QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isAutoReconnecting(), limitMs + 2000);
        break;
    }
    case Flow::AccountRequest: {
        elapsed.start();
        // The call ends without an error even when the service fails: the value is then an empty
        // optional, and the reason comes as a notice.
        const auto link = runToEnd(f.api->paymentLink(1, QStringLiteral("card"), 3));
        QVERIFY(!link.error);
        QCOMPARE(link.value->has_value(), succeeds);
        break;
    }
    }
    // Read before the checks below, because some of them wait for the tunnel and that time is not
    // the flow's.
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took <= limitMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));

    const TipList errorTip{{ErrorMessage::genericError(), message}};
    // A failed connect puts its own line before the cause, so with both hosts down the text is the
    // can't-connect line, a colon, a line break and the server-unavailable message.
    const TipList connectTip{{ErrorMessage::genericError(), ErrorMessage::cantConnect() + QStringLiteral(":\n") + message}};
    switch (flow) {
    case Flow::FirstLoad:
        QCOMPARE(f.state->vpnState(), succeeds ? TunnelStage::WaitingConnection : TunnelStage::NoConnection);
        QCOMPARE(f.state->tipsOverride(), succeeds ? TipList() : errorTip);
        // A failed load must leave no half-read configuration behind: it is empty exactly when the
        // flow fails.
        QCOMPARE(f.state->config().isEmpty(), !succeeds);
        break;
    case Flow::Connect:
        if (succeeds) {
            QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
        } else {
            // A fetch that timed out on both hosts ends like a start that
            // timed out.
            const bool timedOut = fault == Fault::SlowAnswer || fault == Fault::NeverAnswers || fault == Fault::Dribbled;
            QCOMPARE(f.state->vpnState(), timedOut ? TunnelStage::Disconnected : TunnelStage::NoConnection);
            QCOMPARE(f.state->tipsOverride(), connectTip);
            // The configuration is fetched before the tunnel is touched, so a failed fetch means
            // no start at all.
            QCOMPARE(f.tunnel.startCount(), 0);
        }
        break;
    case Flow::WatchdogReconnect:
        if (succeeds) {
            QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
            // One start from the first connect and one from the reconnect.
            QCOMPARE(f.tunnel.startCount(), 2);
        } else {
            // Unlike the connect flow, a reconnect ends in this stage even when the fetch timed
            // out.
            QCOMPARE(f.state->vpnState(), TunnelStage::NoConnection);
            QCOMPARE(f.state->tipsOverride(), connectTip);
            QCOMPARE(f.tunnel.startCount(), 1);
            // The next attempt is 60 seconds away, so it must still be waiting here; giving up for
            // good would fail this line.
            QVERIFY(f.controller->isReconnectPending());
        }
        break;
    case Flow::AccountRequest:
        if (succeeds) {
            QVERIFY(f.notices.isEmpty());
        } else {
            // One failure gives one notice, with no repeats.
            QCOMPARE(f.notices.size(), 1);
            QCOMPARE(extractMessage(f.notices.constFirst(), ErrorMessage::genericError()), message);
        }
        break;
    }
    // When the fallback worked, the state has taken the alternate as its default host.
    if (succeeds && flow != Flow::AccountRequest)
        QCOMPARE(f.state->defaultHost(), fault == Fault::DefaultHostDown ? f.alternate.url() : f.primary.url());

    // A redirect is never followed, and no request outlives its flow.
    QVERIFY(f.elsewhere.requests().isEmpty());
    // Requests and replies are looked up as children of the shared network manager. The checks
    // poll because objects released through deleteLater() go away only when the event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(f.network.findChildren<HttpExchange *>().isEmpty(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(f.network.findChildren<QNetworkReply *>().isEmpty(), 1000);
}

namespace {

// Where the network list goes wrong: what the service serves, what is kept,
// and the disk the preferences live on.
enum class ListFault {
    UnusableAtPrefix,    // 1,500 /24 lines, read at /22
    WidePrefix,          // a good list with 0.0.0.0/0 in it
    DamagedFreshCache,   // kept a minute ago, cut to a /1
    DamagedCacheNoList,  // the same, and the service's list fails
    NothingUsable,       // a maximum prefix no list can meet
    FullDisk,            // the accepted list cannot be kept
    NearlyFullDisk,      // room for part of it, over an older list
    FreshOwnerlessLock,  // the preferences' lock names no owner
};

// Which list the connection was built from.
enum class Route { Served, Shipped, None };

const QString ruListPath = QStringLiteral("/static/ru_cidr.txt");

} // namespace

Q_DECLARE_METATYPE(ListFault)
Q_DECLARE_METATYPE(Route)

void TestFaultMatrix::listAndDiskFaults_data()
{
    // The two results are independent: with a full disk the connection still uses the served list,
    // though the file cannot keep it.
    QTest::addColumn<ListFault>("fault");
    QTest::addColumn<Route>("route");
    QTest::addColumn<bool>("keptServed"); // the file holds the served list afterwards

    QTest::newRow("list accepted but unusable at the prefix") << ListFault::UnusableAtPrefix << Route::Shipped << false;
    QTest::newRow("wide prefix in the list") << ListFault::WidePrefix << Route::Shipped << false;
    QTest::newRow("damaged fresh cache") << ListFault::DamagedFreshCache << Route::Served << true;
    QTest::newRow("damaged fresh cache, no list") << ListFault::DamagedCacheNoList << Route::Shipped << false;
    QTest::newRow("no list can give routes") << ListFault::NothingUsable << Route::None << false;
    QTest::newRow("full disk") << ListFault::FullDisk << Route::Served << false;
    QTest::newRow("nearly full disk") << ListFault::NearlyFullDisk << Route::Served << false;
    QTest::newRow("fresh ownerless lock") << ListFault::FreshOwnerlessLock << Route::Served << true;
}

// Prepares the preferences as an earlier run left them, remembers their content, spoils the disk,
// list or lock, connects, and then reads the file again through a new object.
void TestFaultMatrix::listAndDiskFaults()
{
    QFETCH(ListFault, fault);
    QFETCH(Route, route);
    QFETCH(bool, keptServed);

    const bool onDisk = fault == ListFault::FullDisk || fault == ListFault::NearlyFullDisk;
    // The disk rows need a mount of their own, which not every system allows; there they are
    // skipped and the other rows still run.
    if (onDisk && !TinyDisk::unavailableReason().isEmpty())
        QSKIP(qPrintable(TinyDisk::unavailableReason()));
    TinyDisk disk(1024 * 1024);
    QTemporaryDir folder;
    const QString prefsPath = onDisk ? disk.filePath(QStringLiteral("preferences.ini")) : folder.filePath(QStringLiteral("preferences.ini"));
    // The last line has no line end and a prefix that lost its tail. Read as it stands, a /1 would
    // take in half of all IPv4 addresses.
    const QString cutList = QString::fromLatin1(networkListText(1100, 22, 20)) + QStringLiteral("5.175.96.0/1");
    // The last argument differs from list to list (10 served, 20 cut, 30 older), so that comparing
    // texts tells which one was kept.
    const QString olderList = QString::fromLatin1(networkListText(1100, 22, 30));
    {
        // What was kept before this run began.
        Preferences before(prefsPath);
        const qint64 now = QDateTime(QDate(2026, 1, 5), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
        if (fault == ListFault::DamagedFreshCache || fault == ListFault::DamagedCacheNoList) {
            // The setters are coroutines; waiting for each one gets the values stored before the
            // file is read below.
            QVERIFY(QCoro::waitFor(before.setSmartVpnRuList(cutList)));
            QVERIFY(QCoro::waitFor(before.setSmartVpnUpdatedAt(now - 60000)));
        } else if (fault == ListFault::NearlyFullDisk) {
            QVERIFY(QCoro::waitFor(before.setSmartVpnRuList(olderList)));
            // 30 days are 2,592,000,000 ms, more than a 32-bit int can hold, hence the LL on the
            // first factor.
            QVERIFY(QCoro::waitFor(before.setSmartVpnUpdatedAt(now - 30LL * 24 * 3600 * 1000)));
        }
    }
    // A file that cannot be opened reads as empty, so having no file before and none after counts
    // as unchanged.
    const auto fileContent = [&prefsPath] {
        QFile file(prefsPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray fileBefore = fileContent();
    QString listBefore;
    qint64 timeBefore = 0;
    {
        const Preferences before(prefsPath);
        listBefore = before.smartVpnRuList();
        timeBefore = before.smartVpnUpdatedAt();
    }
    // Filled only now, after the earlier preferences were written and read back; on a disk already
    // full they could not have been prepared.
    if (fault == ListFault::FullDisk)
        QVERIFY(disk.fill(0));
    if (fault == ListFault::NearlyFullDisk)
        QVERIFY(disk.fill(20 * 1024)); // less than the served list

    MatrixFixture f(prefsPath);
    // Stays the good list in each row, as the yardstick for the checks; only `body`, what the
    // service really sends, is spoiled.
    const QByteArray served = networkListText(1500, 22, 10);
    QByteArray body = served;
    int maxPrefix = 22;
    switch (fault) {
    case ListFault::UnusableAtPrefix: body = networkListText(1500, 24, 10); break;
    case ListFault::WidePrefix: body = served + "0.0.0.0/0\n"; break;
    case ListFault::DamagedCacheNoList: body.clear(); break;
    // The body stays good here. A limit of 4 rules out the shipped list as well, so there is
    // nothing left to fall back to.
    case ListFault::NothingUsable: maxPrefix = 4; break;
    // In the remaining rows the service is healthy and the trouble lies in the preferences or
    // their disk.
    default: break;
    }
    for (DemoService *service : {&f.primary, &f.alternate}) {
        service->setConfigPatch({{"smart_vpn_enabled", true}, {"smart_vpn_max_prefix", maxPrefix}, {"dns", "127.0.0.1"}});
        // An empty body is the mark for a failing list: the service then answers 503 instead of
        // 200 with no lines.
        service->setBehaviour(ruListPath, body.isEmpty() ? DemoBehaviour::answer(503, "unavailable", "text/plain")
                                                         : DemoBehaviour::answer(200, body, "text/plain"));
    }
    QLockFile ownerless(prefsPath + QStringLiteral(".lock"));
    if (fault == ListFault::FreshOwnerlessLock) {
        // Made now, empty: a writer killed between making it and naming itself.
        QFile lock(prefsPath + QStringLiteral(".lock"));
        // Leaving the block closes the file but does not remove it, so the lock is there when the
        // engine first wants to store something.
        QVERIFY(lock.open(QIODevice::WriteOnly));
    }

    QVERIFY(!runToEnd(f.controller->initialize()).error);
    QElapsedTimer elapsed;
    elapsed.start();
    QVERIFY(!runToEnd(f.controller->connectVpn()).error);
    // Nothing waits for a lock or a disk: the connect ends in its own time.
    QVERIFY2(elapsed.elapsed() < 10000, qPrintable(QStringLiteral("the connect took %1 ms").arg(elapsed.elapsed())));
    // One request in each row: a damaged cache does not count as fresh although it is a minute
    // old, and a list that was refused is not asked for again.
    QCOMPARE(f.primary.requests(ruListPath).size(), 1);

    switch (route) {
    case Route::Served:
    case Route::Shipped: {
        QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
        QCOMPARE(f.tunnel.startCount(), 1);
        const QString list = route == Route::Served ? QString::fromLatin1(served) : SmartVpn::shippedRuList();
        // The expected routes are built with the same limit the service sent. One wide line costs
        // the whole served list: that row expects the routes of the shipped one, not of the served
        // list without that line.
        const QString allowed = SmartVpn::buildAllowedIps(QStringView(list), maxPrefix);
        // The line breaks on both sides make this match the entire AllowedIPs line, so extra or
        // missing routes at its end are noticed.
        QVERIFY2(f.tunnel.lastConfigText().contains(QStringLiteral("\nAllowedIPs=") + allowed + QLatin1Char('\n')),
                 "the tunnel did not get the routes of the expected list");
        // Falling back to the shipped list, or failing to store the served one, is not shown to
        // the user.
        QVERIFY(f.state->tipsOverride().isEmpty());
        break;
    }
    case Route::None:
        QCOMPARE(f.state->vpnState(), TunnelStage::NoConnection);
        // Without usable routes the tunnel must not start at all, and the user gets a warning
        // instead.
        QCOMPARE(f.tunnel.startCount(), 0);
        QCOMPARE(f.state->tipsOverride(), (TipList{{QCoreApplication::translate("ConnectionController", "Warning"), SmartVpn::unavailableMessage()}}));
        break;
    }

    // What the next start finds: the served list, or what was there before,
    // whole; never a cut one.
    f.controller.reset();
    // Compared byte for byte while the disk is still full: a write that failed must not have
    // shortened or replaced the earlier file.
    if (onDisk)
        QCOMPARE(fileContent(), fileBefore);
    disk.release();
    // A new object has to read the file, so a list that the engine holds only in memory cannot
    // pass for a kept one.
    const Preferences reopened(prefsPath);
    QCOMPARE(reopened.smartVpnRuList(), keptServed ? QString::fromLatin1(served) : listBefore);
    // The time must stay as it was too, or an old list would look freshly fetched to the next run.
    if (!keptServed)
        QCOMPARE(reopened.smartVpnUpdatedAt(), timeBefore);
}

// Written out in place of Qt's ready-made test main, because the mount namespace has to be entered
// before the application object exists. The result is that of qExec(): zero when all rows pass.
int main(int argc, char *argv[])
{
    // Before any thread starts: the full-disk rows mount a tiny disk of
    // their own.
    TinyDisk::enterPrivateMountNamespace();
    QCoreApplication app(argc, argv);
    TestFaultMatrix test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_faultmatrix.moc"
