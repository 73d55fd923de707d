#include "connection/connectioncontroller.h"
#include "core/appstate.h"
#include "demoservice.h"
#include "service/accountapi.h"
#include "service/errormessage.h"
#include "service/httpexchange.h"
#include "service/serviceclient.h"
#include "testsupport.h"
#include "tunnel/simulatedtunnel.h"

#include <QSignalSpy>
#include <QElapsedTimer>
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
    void faults_data();
    void faults();
};

namespace {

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
};

const QString configPath = QStringLiteral("/api/config");
const QString paymentPath = QStringLiteral("/api/payment-link");
const QByteArray htmlPage = "<html><body><h1>500 Internal Server Error</h1></body></html>";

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
// is where redirects point.
struct MatrixFixture {
    MatrixFixture()
        : env(matrixTimings())
    {
        for (DemoService *service : {&primary, &alternate}) {
            service->setApiToken(token);
            QVERIFY(service->start(0, true));
            service->setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}, {"config_cache_time", 60}});
        }
        QVERIFY(snippets.start());
        QVERIFY(elsewhere.start());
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
        client->setExtraCaCertificates(DemoCertificates::testCa());
        api = std::make_unique<AccountApi>(client.get());
        QObject::connect(api.get(), &AccountApi::notice, api.get(), [this](const QString &text) { notices.append(text); });

        SimulatedTunnel::Script script;
        script.startDelay = 10ms;
        script.connectDelay = 20ms;
        script.stopDelay = 10ms;
        script.trafficInterval = 50ms;
        tunnel.setScript(script);
        ProbeTargets targets;
        targets.tcpAddress = QHostAddress::LocalHost;
        targets.tcpPort = tunnel.tcpPort();
        targets.dnsPort = tunnel.dnsPort();
        controller = std::make_unique<ConnectionController>(state.get(), &tunnel, client.get(), &network, targets);
    }

    // Restarts a host on its port with another certificate.
    static void reissue(DemoService &service, DemoService::Issuer issuer)
    {
        const quint16 port = service.port();
        QVERIFY(service.start(port, true, issuer));
    }

    void apply(Fault fault)
    {
        const auto both = [this](const DemoBehaviour &behaviour) {
            for (DemoService *service : {&primary, &alternate}) {
                service->setBehaviour(configPath, behaviour);
                service->setBehaviour(paymentPath, behaviour);
            }
        };
        switch (fault) {
        case Fault::DefaultHostDown:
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
            both(DemoBehaviour::answer(200, "{\"pad\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"));
            break;
        case Fault::RedirectElsewhere:
            for (DemoService *service : {&primary, &alternate}) {
                for (const QString &path : {configPath, paymentPath})
                    service->setBehaviour(path, DemoBehaviour::redirect(QUrl(elsewhere.url().toString() + path)));
            }
            break;
        }
    }

    static inline const QString token = QStringLiteral("abc123def456ghi789");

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

Q_DECLARE_METATYPE(Flow)
Q_DECLARE_METATYPE(Fault)

void TestFaultMatrix::faults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<Flow>("flow");
    QTest::addColumn<QString>("message"); // null: the flow succeeds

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
            QTest::addRow("%s / %s", row.name, flow.name) << row.fault << flow.flow << (flow.flow == Flow::AccountRequest ? row.account : row.load);
        }
    }
}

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

    if (flow != Flow::FirstLoad) {
        const auto started = runToEnd(f.controller->initialize());
        QVERIFY(!started.error);
        QCOMPARE(f.state->vpnState(), TunnelStage::WaitingConnection);
    }
    if (flow == Flow::WatchdogReconnect) {
        f.controller->startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
        QTRY_VERIFY(!f.controller->isBusy());
    }

    f.apply(fault);
    switch (flow) {
    case Flow::FirstLoad:
        elapsed.start();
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
        f.tunnel.setProbesAnswered(false);
        QTRY_VERIFY_WITH_TIMEOUT(reconnectChanges.count() >= 1, 3000);
        elapsed.start();
        f.tunnel.setProbesAnswered(true);
        QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isAutoReconnecting(), limitMs + 2000);
        break;
    }
    case Flow::AccountRequest: {
        elapsed.start();
        const auto link = runToEnd(f.api->paymentLink(1, QStringLiteral("card"), 3));
        QVERIFY(!link.error);
        QCOMPARE(link.value->has_value(), succeeds);
        break;
    }
    }
    const qint64 took = elapsed.elapsed();
    QVERIFY2(took <= limitMs, qPrintable(QStringLiteral("took %1 ms").arg(took)));

    const TipList errorTip{{ErrorMessage::genericError(), message}};
    const TipList connectTip{{ErrorMessage::genericError(), ErrorMessage::cantConnect() + QStringLiteral(":\n") + message}};
    switch (flow) {
    case Flow::FirstLoad:
        QCOMPARE(f.state->vpnState(), succeeds ? TunnelStage::WaitingConnection : TunnelStage::NoConnection);
        QCOMPARE(f.state->tipsOverride(), succeeds ? TipList() : errorTip);
        QCOMPARE(f.state->config().isEmpty(), !succeeds);
        break;
    case Flow::Connect:
        if (succeeds) {
            QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
        } else {
            // A fetch that timed out on both hosts ends like a start that
            // timed out.
            const bool timedOut = fault == Fault::SlowAnswer || fault == Fault::NeverAnswers;
            QCOMPARE(f.state->vpnState(), timedOut ? TunnelStage::Disconnected : TunnelStage::NoConnection);
            QCOMPARE(f.state->tipsOverride(), connectTip);
            QCOMPARE(f.tunnel.startCount(), 0);
        }
        break;
    case Flow::WatchdogReconnect:
        if (succeeds) {
            QTRY_COMPARE_WITH_TIMEOUT(f.state->vpnState(), TunnelStage::Connected, 3000);
            QCOMPARE(f.tunnel.startCount(), 2);
        } else {
            QCOMPARE(f.state->vpnState(), TunnelStage::NoConnection);
            QCOMPARE(f.state->tipsOverride(), connectTip);
            QCOMPARE(f.tunnel.startCount(), 1);
            QVERIFY(f.controller->isReconnectPending());
        }
        break;
    case Flow::AccountRequest:
        if (succeeds) {
            QVERIFY(f.notices.isEmpty());
        } else {
            QCOMPARE(f.notices.size(), 1);
            QCOMPARE(extractMessage(f.notices.constFirst(), ErrorMessage::genericError()), message);
        }
        break;
    }
    if (succeeds && flow != Flow::AccountRequest)
        QCOMPARE(f.state->defaultHost(), fault == Fault::DefaultHostDown ? f.alternate.url() : f.primary.url());

    // A redirect is never followed, and no request outlives its flow.
    QVERIFY(f.elsewhere.requests().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(f.network.findChildren<HttpExchange *>().isEmpty(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(f.network.findChildren<QNetworkReply *>().isEmpty(), 1000);
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
