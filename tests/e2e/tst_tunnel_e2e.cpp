// The real tunnel, end to end, inside two network namespaces: the engine
// drives tovra-tunneld, which brings up a WireGuard tunnel to a wireguard-go
// server.

#include "../connection/controllerfixture.h"
#include "tunnel/systemtunnel.h"
#include "tunnelconfig.h"
#include "tunnellab.h"

#include "connection/vpnhealthprobe.h"

#include <QLocalSocket>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

using namespace std::chrono_literals;

namespace {

// Short limits keep the runs brief, and the waits in the tests depend on them: the 3200 ms pause
// in the engine test covers two healthInterval periods (2 x 1500 = 3000 ms). Raise an interval
// here and those waits must grow too.
Timings labTimings()
{
    Timings t;
    t.configRequest = 2000ms;
    t.tunnelStart = 10000ms;
    t.tunnelStartSmartVpn = 10000ms;
    t.tunnelStop = 5000ms;
    t.stageQuery = 2000ms;
    t.resyncAfterConnect = 50ms;
    t.healthInterval = 1500ms;
    t.healthProbe = 600ms;
    t.reconnectRetry = 1000ms;
    t.stopPollInterval = 50ms;
    t.stopWaitLimit = 5000ms;
    t.stopSettle = 50ms;
    return t;
}

// Builds the text handed straight to the tunnel, without the service. `extra` lands at the end of
// the [Interface] section and must bring its own line feed, or the [Peer] header would be glued to
// its last line. One arg() call fills all the places in a single pass, so a percent sign inside a
// value is not substituted again.
QString textFor(const TunnelLab &lab, const QString &allowed, const QString &extra = {})
{
    return QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=%1\nDNS=10.66.0.1\nMTU=1380\n%2[Peer]\nPublicKey=%3\n"
                          "AllowedIPs=%4\nEndpoint=%5\nPersistentKeepalive=25")
        .arg(lab.clientPrivateKey(), extra, lab.serverPublicKey(), allowed, TunnelLab::endpoint());
}

// Sent bytes of the tunnel interface. After the name and colon come eight receive columns, so
// index 8 is the first transmit column. The colon is part of the match so that a longer name with
// the same beginning does not fit. An unreadable file or an absent interface gives 0, which looks
// the same as an idle one.
quint64 txBytes(const TunnelLab &lab)
{
    QFile file(QStringLiteral("/proc/net/dev")); // this namespace's, unlike /sys
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith(lab.clientInterface().toLatin1() + ':'))
            return trimmed.mid(lab.clientInterface().size() + 1).simplified().split(' ').value(8).toULongLong();
    }
    return 0;
}

// waitFor runs an event loop until the probe coroutine ends, so a test can use the answer as a
// plain bool.
bool tcpConnects(const QString &address)
{
    return QCoro::waitFor(VpnHealthProbe::tcp(ProbeTargets{QHostAddress(address), 443, 53}, 1500ms));
}

// The result of the command is dropped: a failed command shows up only as output that lacks the
// text the caller looks for.
QByteArray shOut(const QString &script)
{
    QByteArray out;
    TunnelLab::sh(script, &out);
    return out;
}

} // namespace

// Qt Test runs the slots in the order they are declared, and the tests share one lab and one
// daemon. Each test therefore has to end with its tunnel and leak protection gone, since the next
// one checks for leftovers too.
class TestTunnelE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void engineConnectsAndTheWatchdogRebuildsAfterACut();
    void smartVpnSendsOnlyItsBlocksThroughTheTunnel();
    void unlistedKeyIsRefusedAndRunsNothing();
    void sigtermAndSigkillLeaveOnlyTheBlock();
    void socketUnitHandsItsSocketOver();

private:
    // Empty until initTestCase fills it. The tests use it unchecked, because Qt Test runs none of
    // them when initTestCase skips or fails.
    std::unique_ptr<TunnelLab> m_lab;
};

void TestTunnelE2e::initTestCase()
{
    if (const QString missing = TunnelLab::missing(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("real tunnel tests skipped: ") + missing));
    m_lab = std::make_unique<TunnelLab>(QStringLiteral(TOVRA_BIN_DIR));
    const QString error = m_lab->setUp();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString daemon = m_lab->startDaemon();
    QVERIFY2(daemon.isEmpty(), qPrintable(daemon));
}

void TestTunnelE2e::cleanupTestCase()
{
    m_lab.reset();
}

void TestTunnelE2e::engineConnectsAndTheWatchdogRebuildsAfterACut()
{
    // The order of these locals matters: the objects below are given plain pointers to earlier
    // ones, and destruction in reverse order takes the controller away before the state, tunnel,
    // client and network it uses.
    TestEnvironment env(labTimings());
    DemoService service;
    service.setApiToken(QStringLiteral("abc123def456ghi789"));
    QVERIFY(service.start());
    // The stand-in hands out the lab's real peer, in plain WireGuard's format.
    DemoAccounts::Json patch = {{"smart_vpn_enabled", false},
                                {"address", "10.66.0.2/32"},
                                {"private_key", m_lab->clientPrivateKey().toStdString()},
                                {"public_key", m_lab->serverPublicKey().toStdString()},
                                {"endpoint", TunnelLab::endpoint().toStdString()},
                                {"dns", "10.66.0.1"},
                                {"allowed_ips", "0.0.0.0/0"}};
    for (const QString &name : TunnelConfigParser::amneziaWgNames())
        patch[name.toStdString()] = nullptr;
    service.setConfigPatch(patch);
    AppState::Setup setup;
    setup.prefs = env.prefs.get();
    setup.platform = &env.platform;
    setup.clock = &env.clock;
    setup.timings = labTimings();
    setup.deviceId = env.platform.id;
    setup.lang = QStringLiteral("en");
    setup.localeName = env.platform.locale;
    setup.packageInfo = {QStringLiteral("1.0.0"), QStringLiteral("10")};
    setup.defaultHost = service.url();
    setup.snippetUrl = QUrl(service.url().toString() + DemoService::hostDocumentPath());
    setup.clientToken = QStringLiteral("abc123def456ghi789");
    AppState state(std::move(setup));
    QNetworkAccessManager network;
    ServiceClient client(&state, &network);
    SystemTunnel tunnel(m_lab->socketPath());
    ConnectionController controller(&state, &tunnel, &client, &network); // the product's probe targets
    LogCapture log;
    // Has to exist before startConnect, or the first stage report, checked below, would be missed.
    QSignalSpy stages(&tunnel, &TunnelService::stageReported);

    QVERIFY(!runToEnd(controller.initialize()).error);
    controller.startConnect();
    QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), TunnelStage::Connected, 10000);
    QCOMPARE(stages.first().first().value<TunnelStage>(), TunnelStage::Connecting);

    // Both health probes are answered through the tunnel.
    QVERIFY(QCoro::waitFor(VpnHealthProbe::dns(QStringLiteral("10.66.0.1"))));
    QVERIFY(QCoro::waitFor(VpnHealthProbe::tcp()));
    QTRY_VERIFY_WITH_TIMEOUT(controller.trafficText() != QStringLiteral("0 B"), 5000);
    QFile resolv(m_lab->resolvFile());
    QVERIFY(resolv.open(QIODevice::ReadOnly));
    QCOMPARE(resolv.readAll(), QByteArray("nameserver 10.66.0.1\n"));
    // Two periods of the watchdog pass without a failed check.
    QTest::qWait(3200);
    QVERIFY(!log.contains(QStringLiteral("VPN health check failed")));

    // The server is cut off: three failed checks, then the rebuild, which
    // gets through once the server is back.
    const QString cut = QStringLiteral("ip netns exec %1 nft -f - <<'EOF'\ntable inet labcut {\n chain input { type filter hook input priority 0; udp dport 51820 drop\n }\n}\nEOF\n")
                            .arg(m_lab->serverNs());
    QVERIFY(TunnelLab::sh(cut));
    // Three rounds of a 1500 ms interval and a 600 ms probe come to 6300 ms, well inside the
    // limit.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("VPN health check failed (3/3)")), 15000);
    // The server stays cut off until this line is logged. Restored earlier, it could answer the
    // old tunnel again and no rebuild would be tested.
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("VPN health checks failed; reconnecting...")), 5000);
    QVERIFY(TunnelLab::sh(QStringLiteral("ip netns exec %1 nft delete table inet labcut").arg(m_lab->serverNs())));
    QTRY_COMPARE_WITH_TIMEOUT(state.vpnState(), TunnelStage::Connected, 15000);
    // The stage alone does not prove that packets pass, so the probe is repeated until one is
    // answered.
    QTRY_VERIFY_WITH_TIMEOUT(QCoro::waitFor(VpnHealthProbe::dns(QStringLiteral("10.66.0.1"))), 10000);

    // A disconnect removes everything.
    QCOMPARE(runToEnd(controller.requestQuit()).value, ConnectionController::QuitAnswer::Exit);
    QTRY_COMPARE_WITH_TIMEOUT(m_lab->leftovers(), QString(), 5000);
}

void TestTunnelE2e::smartVpnSendsOnlyItsBlocksThroughTheTunnel()
{
    SystemTunnel tunnel(m_lab->socketPath());
    // 203.0.113.0/24 is a bypassed network; 1.1.1.0/24 goes through.
    const auto started = runToEnd(tunnel.start({TunnelLab::endpoint(), textFor(*m_lab, QStringLiteral("1.1.1.0/24,10.66.0.0/24,198.51.100.0/24")),
                                                QStringLiteral("ext"), {}}));
    QVERIFY(!started.error);
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Connected);

    const QString iface = m_lab->clientInterface();
    // The routing decision for a packet nftables marked, and for one it did not.
    QVERIFY(shOut(QStringLiteral("ip route get 1.1.1.1 mark 0x7477")).contains(" dev " + iface.toLatin1()));
    QVERIFY(shOut(QStringLiteral("ip route get 203.0.113.5")).contains(" dev vb "));
    // nftables holds the bypassed networks; everything outside them is marked.
    QVERIFY(TunnelLab::sh(QStringLiteral("nft get element inet tovra_%1 bypass4 '{ 203.0.113.5 }'").arg(iface)));
    // The command fails when no element of the set covers the address, which is the outcome wanted
    // here, so its error text is silenced.
    QVERIFY(!TunnelLab::sh(QStringLiteral("nft get element inet tovra_%1 bypass4 '{ 1.1.1.1 }' 2>/dev/null").arg(iface)));

    // And the packets themselves: the bypassed connection leaves the tunnel
    // counters alone, the other one moves them.
    QTest::qWait(300);
    const quint64 before = txBytes(*m_lab);
    QVERIFY(tcpConnects(QStringLiteral("203.0.113.5")));
    QTest::qWait(100);
    const quint64 afterBypass = txBytes(*m_lab);
    QVERIFY(tcpConnects(QStringLiteral("1.1.1.1")));
    const quint64 afterTunnel = txBytes(*m_lab);
    // With 5000 before and 5032 after the bypassed connection, the difference of 32 passes, and
    // the tunnelled one must then bring the counter above 5132. The values are unsigned: a counter
    // that fell would wrap to a huge difference and fail here.
    QVERIFY2(afterBypass - before < 100, qPrintable(QString::number(afterBypass - before))); // a keepalive at most
    QVERIFY(afterTunnel > afterBypass + 100);

    // LiftProtection is needed for the empty check that follows, as the nftables table outlives
    // the tunnel otherwise.
    QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error);
    QCOMPARE(m_lab->leftovers(), QString());
}

void TestTunnelE2e::unlistedKeyIsRefusedAndRunsNothing()
{
    const QString marker = m_lab->dir() + QStringLiteral("/owned");
    SystemTunnel tunnel(m_lab->socketPath());
    for (const QString &extra : {QStringLiteral("PostUp = touch %1\n").arg(marker), QStringLiteral("Table = off\n")}) {
        const auto outcome = runToEnd(tunnel.start({TunnelLab::endpoint(), textFor(*m_lab, QStringLiteral("0.0.0.0/0"), extra), QStringLiteral("ext"), {}}));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.appError().code(), QStringLiteral("bad-config"));
        // The refusal must name the key: the first word of the extra line, "PostUp" or "Table".
        QVERIFY(outcome.appError().body().contains(extra.section(QLatin1Char(' '), 0, 0)));
    }
    // Gives a command that was started in spite of the refusal time to create the marker before
    // its absence is checked.
    QTest::qWait(200);
    QVERIFY(!QFileInfo::exists(marker));
    QCOMPARE(m_lab->leftovers(), QString());
    QCOMPARE(runToEnd(tunnel.currentStage()).value, TunnelStage::Disconnected);
}

void TestTunnelE2e::sigtermAndSigkillLeaveOnlyTheBlock()
{
    for (const int signal : {SIGTERM, SIGKILL}) {
        {
            // No stop is requested in this block, so what remains afterwards is the work of the
            // signal and the restart alone.
            SystemTunnel tunnel(m_lab->socketPath());
            QVERIFY(!runToEnd(tunnel.start({TunnelLab::endpoint(), textFor(*m_lab, QStringLiteral("1.1.1.0/24,10.66.0.0/24")), QStringLiteral("ext"), {}})).error);
            QVERIFY(!m_lab->leftovers().isEmpty());
        }
        QVERIFY(m_lab->stopDaemon(signal));
        // SIGTERM takes the tunnel down itself; a killed daemon's tunnel goes
        // when the next one starts. Leak protection stays either way, until a
        // client lifts it with a stop.
        if (signal == SIGTERM)
            QCOMPARE(m_lab->leftovers(), QStringLiteral("nftables table"));
        const QString error = m_lab->startDaemon();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(m_lab->leftovers(), QStringLiteral("nftables table"));
        // A fresh client that never started a tunnel can lift the protection left by the earlier
        // daemon. This also clears the ground for the second signal.
        SystemTunnel tunnel(m_lab->socketPath());
        QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error);
        QCOMPARE(m_lab->leftovers(), QString());
    }
}

void TestTunnelE2e::socketUnitHandsItsSocketOver()
{
    if (QStandardPaths::findExecutable(QStringLiteral("systemd-socket-activate")).isEmpty())
        QSKIP("systemd-socket-activate is not installed");
    QVERIFY(m_lab->stopDaemon(SIGTERM));
    // A failed check returns from the test at once; the guard still puts the ordinary daemon back
    // on that path.
    const auto restore = qScopeGuard([this] {
        m_lab->stopDaemon(SIGTERM);
        m_lab->startDaemon();
    });
    const QString error = m_lab->startDaemon(true);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    {
        SystemTunnel tunnel(m_lab->socketPath());
        const auto started = runToEnd(tunnel.start({TunnelLab::endpoint(), textFor(*m_lab, QStringLiteral("1.1.1.0/24,10.66.0.0/24")), QStringLiteral("ext"), {}}));
        // The error is read only if there is one.
        QVERIFY2(!started.error, started.error ? qPrintable(started.appError().body()) : "");
        QVERIFY(tcpConnects(QStringLiteral("1.1.1.1")));
        QVERIFY(!runToEnd(tunnel.stop(TunnelStopMode::LiftProtection)).error);
    }
    struct stat info{};
    QCOMPARE(::stat(QFile::encodeName(m_lab->socketPath()).constData(), &info), 0);
    // The mask removes the file type: a socket's 0140660 becomes 0660, which lets the owner and
    // the group connect and nobody else.
    QCOMPARE(info.st_mode & 0777, mode_t(0660));
    QVERIFY(m_lab->stopDaemon(SIGTERM));
    // The socket belongs to the socket unit: it stays for the next start.
    QVERIFY(QFileInfo::exists(m_lab->socketPath()));
    QCOMPARE(m_lab->leftovers(), QString());
}

// Needs no display: the core application's event loop is enough for the timers, sockets and
// coroutines used here.
QTEST_GUILESS_MAIN(TestTunnelE2e)
#include "tst_tunnel_e2e.moc"
