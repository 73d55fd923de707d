#pragma once

#include "connection/connectioncontroller.h"
#include "core/appstate.h"
#include "demoservice.h"
#include "service/serviceclient.h"
#include "testsupport.h"
#include "tunnel/simulatedtunnel.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QTest>

using namespace std::chrono_literals;

// Durations short enough that a whole reconnect takes a fraction of a second.
inline Timings fastTimings()
{
    // Fields not set here keep the defaults of Timings. A healthProbe of 40 ms fits inside a
    // healthInterval of 60 ms, and stopWaitLimit spans 15 steps of stopPollInterval.
    Timings t;
    t.configRequest = 500ms;
    t.ruListDownload = 500ms;
    t.tunnelStart = 300ms;
    t.tunnelStartSmartVpn = 600ms;
    t.tunnelStop = 200ms;
    t.stageQuery = 200ms;
    t.resyncAfterConnect = 20ms;
    t.healthInterval = 60ms;
    t.healthProbe = 40ms;
    t.reconnectRetry = 150ms;
    t.stopPollInterval = 10ms;
    t.stopWaitLimit = 150ms;
    t.stopSettle = 10ms;
    return t;
}

// Collects the diagnostic lines written while it lives.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList lines() const;
    bool contains(const QString &text) const;
    int indexOf(const QString &text, int from = 0) const;

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message);
    // Qt's handler is a plain function without a context argument, so it finds the capture through
    // this pointer. That allows for one live LogCapture at a time.
    static LogCapture *s_current;
    QtMessageHandler m_previous;
    // Messages may come from any thread; mutable lets the const readers lock it too.
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// The inline definition lets several source files include this header without duplicate symbols.
inline LogCapture *LogCapture::s_current = nullptr;

inline LogCapture::LogCapture()
{
    // Set before the handler is installed, so the first message already finds its capture.
    s_current = this;
    m_previous = qInstallMessageHandler(handler);
}

inline LogCapture::~LogCapture()
{
    // The previous handler returns before the pointer is cleared, so later messages go to it.
    qInstallMessageHandler(m_previous);
    s_current = nullptr;
}

inline void LogCapture::handler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    // Messages are stored and not passed on to m_previous, so they don't show in the usual output
    // meanwhile.
    if (s_current) {
        QMutexLocker lock(&s_current->m_mutex);
        s_current->m_lines.append(message);
    }
}

inline QStringList LogCapture::lines() const
{
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

inline bool LogCapture::contains(const QString &text) const
{
    return indexOf(text) >= 0;
}

// `from` is included in the search: passing an earlier hit plus one finds the next line, which
// lets a test check the order of messages.
inline int LogCapture::indexOf(const QString &text, int from) const
{
    // Works on a copy, so lines logged during the search are not seen. The mutex must not be held
    // here, since lines() locks it and QMutex is not recursive.
    const QStringList all = lines();
    for (int i = from; i < all.size(); ++i) {
        if (all.at(i).contains(text))
            return i;
    }
    return -1;
}

// The connection engine as the product assembles it: the local service over
// HTTP, the simulated tunnel, and a controller whose probes reach the
// simulated network.
struct ControllerFixture {
    explicit ControllerFixture(Timings timings = fastTimings())
        : env(timings)
    {
        // Must stay equal to setup.clientToken below.
        service.setApiToken(QStringLiteral("abc123def456ghi789"));
        // Comes before the setup below, which reads the service's URL. On failure the macro
        // returns from this constructor, and the pointers made further down stay null.
        QVERIFY2(service.start(), "the local service did not start");
        // Smart VPN off unless a test turns it on; probes go to the simulation.
        service.setConfigPatch({{"smart_vpn_enabled", false}, {"dns", "127.0.0.1"}});

        AppState::Setup setup;
        setup.prefs = env.prefs.get();
        setup.platform = &env.platform;
        setup.clock = &env.clock;
        setup.timings = timings;
        setup.deviceId = env.platform.id;
        setup.lang = QStringLiteral("en");
        setup.localeName = env.platform.locale;
        setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("10")};
        setup.defaultHost = service.url();
        setup.snippetUrl = QUrl(service.url().toString() + DemoService::hostDocumentPath());
        setup.clientToken = QStringLiteral("abc123def456ghi789");
        state = std::make_unique<AppState>(std::move(setup));

        client = std::make_unique<ServiceClient>(state.get(), &network);
        tunnel = std::make_unique<SimulatedTunnel>();
        // The start and connect delays add up to 30 ms, well within the 300 ms that fastTimings()
        // gives tunnelStart.
        SimulatedTunnel::Script script;
        script.startDelay = 10ms;
        script.connectDelay = 20ms;
        script.stopDelay = 10ms;
        script.trafficInterval = 30ms;
        tunnel->setScript(script);
        // The ports are read from this tunnel, so it has to exist before the targets are filled
        // in.
        ProbeTargets targets;
        targets.tcpAddress = QHostAddress::LocalHost;
        targets.tcpPort = tunnel->tcpPort();
        targets.dnsPort = tunnel->dnsPort();
        controller = std::make_unique<ConnectionController>(state.get(), tunnel.get(), client.get(), &network, targets);
    }

    // Starts the controller and waits for its start-up to end.
    void initialize()
    {
        const auto outcome = runToEnd(controller->initialize());
        QVERIFY(!outcome.error);
    }

    // Connects and waits until the tunnel reports connected.
    void connectAndWait()
    {
        controller->startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(state->vpnState(), TunnelStage::Connected, 3000);
        QTRY_VERIFY(!controller->isBusy());
    }

    // Waits until nothing runs any more and nothing follows at once (what
    // an ended operation leaves for the next event-loop turn included).
    void waitUntilQuiet()
    {
        for (int round = 0; round < 2; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(!controller->isBusy() && !controller->isAutoReconnecting(), 3000);
            QTest::qWait(50);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!controller->isBusy() && !controller->isAutoReconnecting(), 3000);
    }

    int configRequests() const { return int(service.requests(QStringLiteral("/api/config")).size()); }
    TunnelStage stage() const { return state->vpnState(); }

    // Members are destroyed from the last to the first: the controller goes before the tunnel,
    // client, state and network it was given pointers to, and env outlives the state that points
    // into it. Keep this order.
    TestEnvironment env;
    DemoService service;
    QNetworkAccessManager network;
    std::unique_ptr<AppState> state;
    std::unique_ptr<ServiceClient> client;
    std::unique_ptr<SimulatedTunnel> tunnel;
    std::unique_ptr<ConnectionController> controller;
};
