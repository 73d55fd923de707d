// Leak protection of tovra-tunneld, end to end: the real daemon in a client
// namespace, driven over its socket by hand, with a namespace playing the
// internet that counts every packet arriving outside the tunnel.

#include "leaklab.h"

#include "protocol/tunnelprotocol.h"

#include <QJsonArray>
#include <QScopeGuard>
#include <QStandardPaths>

using namespace TunnelProtocol;

namespace {

const QString kWhole = QStringLiteral("0.0.0.0/0");
// The Smart VPN shape: the canary's network and the tunnel's go through it,
// everything else (203.0.113.5 among it) bypasses.
const QString kSmart = QStringLiteral("198.51.100.0/24,10.77.0.0/24");

QJsonObject startRequest(const QString &config, const QStringList &allow = {QStringLiteral("198.51.100.80:443")})
{
    return {{QStringLiteral("op"), opStart}, {Field::config, config}, {Field::allow, QJsonArray::fromStringList(allow)}};
}

QJsonObject stopRequest(bool keepProtection)
{
    return {{QStringLiteral("op"), opStop}, {Field::keepProtection, keepProtection}};
}

QString failure(const QJsonObject &answer)
{
    return QString::fromUtf8(QJsonDocument(answer).toJson(QJsonDocument::Compact));
}


// A private system bus with a stand-in for systemd-resolved on it
// (`resolvedArguments` for it), and the lab's daemon started again on that
// bus; at the end the daemon runs again without a bus.
class ResolvedOnABus
{
public:
    ResolvedOnABus(LeakLab &lab, const QStringList &resolvedArguments)
        : m_lab(lab)
    {
        const QString socket = lab.dir() + QStringLiteral("/system_bus_socket");
        QFile config(lab.dir() + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) {
            error = QStringLiteral("cannot write the bus configuration");
            return;
        }
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>system</type><listen>unix:path=%1</listen><auth>EXTERNAL</auth>"
                                    "<policy context=\"default\"><allow user=\"*\"/><allow own=\"*\"/><allow send_destination=\"*\"/>"
                                    "<allow receive_sender=\"*\"/></policy></busconfig>\n")
                         .arg(socket)
                         .toUtf8());
        config.close();
        m_bus.start(QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")),
                    {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        if (!m_bus.waitForReadyRead(5000)) {
            error = QStringLiteral("the private bus did not start");
            return;
        }
        const QString address = QStringLiteral("unix:path=") + socket;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        resolved.setProcessEnvironment(env);
        resolved.start(QStringLiteral(TOVRA_BIN_DIR "/tovra-fake-resolved"), resolvedArguments);
        if (!resolved.waitForReadyRead(5000) || resolved.readLine() != "ready\n") {
            error = QStringLiteral("the stand-in for systemd-resolved did not start");
            return;
        }
        lab.stopDaemon(SIGTERM);
        lab.setSystemBus(address);
        error = lab.startDaemon();
    }
    ~ResolvedOnABus()
    {
        m_lab.stopDaemon(SIGTERM);
        m_lab.setSystemBus({});
        m_lab.startDaemon();
        for (QProcess *process : {&resolved, &m_bus}) {
            process->terminate();
            process->waitForFinished(3000);
        }
    }

    QString error;
    QProcess resolved;

private:
    LeakLab &m_lab;
    QProcess m_bus;
};
} // namespace

class TestLeaksE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void nothingLeaksWhileUpRebuildingOrDead();
    void sigtermKeepsTheBlockUntilItIsLifted();
    void sigtermDuringAFreshStartKeepsTheBlockItPutIn();
    void hostNameEndpointSurvivesARestartWhileBlocking_data();
    void hostNameEndpointSurvivesARestartWhileBlocking();
    void aServerNameNewToTheServiceIsLookedUpWhileBlocking_data();
    void aServerNameNewToTheServiceIsLookedUpWhileBlocking();
    void smartVpnFlowSpanningAStartAndARebuildKeepsPassing();
    void aRebuildWithAnotherSmartVpnValueBypassesOnlyItsNetworks();
    void familyCoveredInSeveralBlocksGoesThroughTheTunnel_data();
    void familyCoveredInSeveralBlocksGoesThroughTheTunnel();
    void failedStartKeepsOnlyTheProtectionItFound_data();
    void failedStartKeepsOnlyTheProtectionItFound();
    void ipv6AndPushedRoutesAreRejectedAtOnce();
    void aFirewallReloadDoesNotLiftProtection_data();
    void aFirewallReloadDoesNotLiftProtection();
    void dnsInsideTheTunnelReachesAnyServer();
    void dnsThatCannotBeSetRefusesTheStart();
    void dnsThroughSystemdResolvedOnTheSystemBus();

private:
    // The trickle to the canary, its DNS and one UDP flow (source port 40001, to port 40000).
    std::unique_ptr<QProcess> startTrickle(const QString &target = QString::fromLatin1(LeakLab::canary));
    std::unique_ptr<LeakLab> m_lab;
    std::unique_ptr<QProcess> m_trickle;
};

void TestLeaksE2e::initTestCase()
{
    if (const QString missing = LeakLab::missing(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("leak tests skipped: ") + missing));
    m_lab = std::make_unique<LeakLab>(QStringLiteral(TOVRA_BIN_DIR));
    const QString error = m_lab->setUp();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString daemon = m_lab->startDaemon();
    QVERIFY2(daemon.isEmpty(), qPrintable(daemon));
}

void TestLeaksE2e::cleanup()
{
    m_trickle.reset();
    m_lab->cutServer(false);
    m_lab->setServerNameKnown(true);
    LeakLab::sh(QStringLiteral("ip -n %1 route del 0.0.0.0/1 2>/dev/null; ip -n %1 route del 128.0.0.0/1 2>/dev/null; true").arg(m_lab->clientNs()));
    // Every test leaves nothing: a daemon it killed is started again, and
    // whatever is up or blocking is lifted.
    if (!m_lab->daemonRunning())
        m_lab->startDaemon();
    LineClient client(m_lab->socketPath());
    client.ask(stopRequest(false));
    QCOMPARE(m_lab->leftovers(), QString());
}

void TestLeaksE2e::cleanupTestCase()
{
    m_trickle.reset();
    m_lab.reset();
}

std::unique_ptr<QProcess> TestLeaksE2e::startTrickle(const QString &target)
{
    auto trickle = m_lab->runInClient(QStringLiteral(TOVRA_BIN_DIR "/tovra-leak-trickle"),
                                      {QStringLiteral("--udp"), target + QStringLiteral(":40000"), QStringLiteral("--from-port"),
                                       QStringLiteral("40001"), QStringLiteral("--rate"), QStringLiteral("20"), QStringLiteral("--tcp"),
                                       target + QStringLiteral(":443"), QStringLiteral("--dns")});
    trickle->waitForReadyRead(5000);
    return trickle;
}

void TestLeaksE2e::nothingLeaksWhileUpRebuildingOrDead()
{
    LineClient client(m_lab->socketPath());
    QCOMPARE(client.hello.value(Field::protection), QJsonValue(false));
    const QJsonObject up = client.ask(startRequest(m_lab->config(kWhole)));
    QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    QCOMPARE(up.value(Field::protection), QJsonValue(true));
    // With neither systemd-resolved nor resolvconf, the resolver file itself.
    QVERIFY(m_lab->resolvConf().endsWith("nameserver 10.77.0.1\n"));

    const qint64 dnsBefore = m_lab->count(QStringLiteral("dns_out"));
    const qint64 canaryBefore = m_lab->count(QStringLiteral("canary_out"));
    m_trickle = startTrickle();

    // Connected: the canary is reached through the tunnel only; the LAN directly.
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > 20, 5000);
    QVERIFY(m_lab->tcpFromClient(QStringLiteral("192.168.50.1"), 80));
    QVERIFY(m_lab->count(QStringLiteral("lan_out")) > 0);

    // A rebuild against a cut server: the stop keeps protection, the start
    // fails for want of a handshake and keeps it too.
    QVERIFY(m_lab->cutServer(true));
    const QJsonObject down = client.ask(stopRequest(true));
    QCOMPARE(down.value(Field::stage).toString(), Stage::disconnected);
    QCOMPARE(down.value(Field::protection), QJsonValue(true));
    // Only the allowed endpoint is reachable, over TCP; the canary is refused at once.
    QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::apiHost), 443));
    qint64 refusedIn = 0;
    QVERIFY(!m_lab->tcpFromClient(QString::fromLatin1(LeakLab::canary), 443, &refusedIn));
    QVERIFY2(refusedIn < 1500, qPrintable(QString::number(refusedIn)));
    QVERIFY(!m_lab->tcpFromClient(QString::fromLatin1(LeakLab::bypassed), 443));
    QVERIFY(m_lab->tcpFromClient(QStringLiteral("192.168.50.1"), 80));
    const QJsonObject unanswered = client.ask(startRequest(m_lab->config(kWhole)));
    QCOMPARE(LineClient::code(unanswered), Code::serverUnreachable);
    QVERIFY(unanswered.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().contains(QStringLiteral("did not answer")));
    client.ask({{QStringLiteral("op"), opStage}});
    QCOMPARE(client.ask({{QStringLiteral("op"), opStage}}).value(Field::protection), QJsonValue(true));
    // The server is back: the next start connects.
    QVERIFY(m_lab->cutServer(false));
    const QJsonObject again = client.ask(startRequest(m_lab->config(kWhole)));
    QVERIFY2(again.value(QStringLiteral("ok")).toBool(), qPrintable(failure(again)));
    const qint64 tunnelled = m_lab->count(QStringLiteral("canary_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > tunnelled + 10, 5000);

    // The daemon killed: its table stays and blocks.
    QVERIFY(m_lab->stopDaemon(SIGKILL));
    QTest::qWait(1000);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryBefore);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsBefore);
    // Started again, it clears the crashed run's tunnel but keeps blocking,
    // and says so.
    QVERIFY(m_lab->startDaemon().isEmpty());
    LineClient after(m_lab->socketPath());
    QCOMPARE(after.hello.value(Field::stage).toString(), Stage::disconnected);
    QCOMPARE(after.hello.value(Field::protection), QJsonValue(true));
    QCOMPARE(m_lab->leftovers(), QStringLiteral("nftables table"));
    QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::apiHost), 443));
    QTest::qWait(500);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryBefore);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsBefore);

    // The user's own stop lifts it: now the trickle leaves directly, which
    // shows that the counters would have seen a leak.
    QCOMPARE(after.ask(stopRequest(false)).value(Field::protection), QJsonValue(false));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_out")) > canaryBefore + 10, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("dns_out")) > dnsBefore, 5000);
    QCOMPARE(m_lab->resolvConf(), LeakLab::originalResolvConf());
}

void TestLeaksE2e::sigtermKeepsTheBlockUntilItIsLifted()
{
    LineClient client(m_lab->socketPath());
    const QJsonObject up = client.ask(startRequest(m_lab->config(kWhole)));
    QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    const qint64 canaryBefore = m_lab->count(QStringLiteral("canary_out"));
    const qint64 dnsBefore = m_lab->count(QStringLiteral("dns_out"));
    m_trickle = startTrickle();
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > 10, 5000);

    // A restart or an upgrade of the service: the tunnel goes, the block
    // with its allowed endpoint stays, as after a crash.
    QVERIFY(m_lab->stopDaemon(SIGTERM));
    QCOMPARE(m_lab->leftovers(), QStringLiteral("nftables table"));
    QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::apiHost), 443));
    QVERIFY(!m_lab->tcpFromClient(QString::fromLatin1(LeakLab::canary), 443));
    QTest::qWait(1000);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryBefore);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsBefore);

    // The next run finds it and says what stays reachable; the block cannot
    // be lifted from under a running service.
    QVERIFY(m_lab->startDaemon().isEmpty());
    {
        LineClient after(m_lab->socketPath());
        QCOMPARE(after.hello.value(Field::protection), QJsonValue(true));
        QCOMPARE(after.hello.value(Field::allow).toArray(), QJsonArray{QStringLiteral("198.51.100.80:443")});
    }
    QByteArray output;
    QCOMPARE(m_lab->liftProtection(&output), 1);
    QVERIFY2(output.contains("another tovra-tunneld"), output.constData());
    QVERIFY(m_lab->stopDaemon(SIGTERM));
    QCOMPARE(m_lab->leftovers(), QStringLiteral("nftables table"));

    // What a package removal runs: everything goes, and traffic flows
    // directly again (so the counters above would have seen a leak).
    QCOMPARE(m_lab->liftProtection(&output), 0);
    QCOMPARE(m_lab->leftovers(), QString());
    QCOMPARE(m_lab->stateFile(), QByteArray());
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_out")) > canaryBefore + 10, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("dns_out")) > dnsBefore, 5000);
}

void TestLeaksE2e::sigtermDuringAFreshStartKeepsTheBlockItPutIn()
{
    // The user is connecting (the server does not answer yet) when the
    // service is restarted: the start is abandoned, its block stays.
    QVERIFY(m_lab->cutServer(true));
    LineClient client(m_lab->socketPath());
    QJsonObject request = startRequest(m_lab->config(kWhole));
    request.insert(QStringLiteral("v"), 2);
    request.insert(QStringLiteral("id"), 1);
    client.socket.write(QJsonDocument(request).toJson(QJsonDocument::Compact) + '\n');
    client.socket.flush();
    QJsonObject event;
    do
        event = client.next();
    while (!event.isEmpty() && !event.value(Field::protection).toBool());
    QCOMPARE(event.value(Field::stage).toString(), Stage::connecting);
    QVERIFY(m_lab->stopDaemon(SIGTERM));
    QCOMPARE(m_lab->leftovers(), QStringLiteral("nftables table"));
    QVERIFY(m_lab->startDaemon().isEmpty());
    LineClient after(m_lab->socketPath());
    QCOMPARE(after.hello.value(Field::protection), QJsonValue(true));
}

void TestLeaksE2e::hostNameEndpointSurvivesARestartWhileBlocking_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("restarted (SIGTERM)") << int(SIGTERM);
    QTest::newRow("crashed (SIGKILL)") << int(SIGKILL);
}

void TestLeaksE2e::hostNameEndpointSurvivesARestartWhileBlocking()
{
    QFETCH(int, signal);
    const QString byName = m_lab->config(kWhole, QStringLiteral("10.77.0.2/32"), QString::fromLatin1(LeakLab::serverName) + QStringLiteral(":51820"));
    {
        LineClient client(m_lab->socketPath());
        const QJsonObject up = client.ask(startRequest(byName));
        QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    }
    // From now on the name is known only to DNS, which the block refuses
    // outside the tunnel: a new run's lookup fails.
    QVERIFY(m_lab->setServerNameKnown(false));
    QVERIFY(m_lab->stopDaemon(signal));
    QVERIFY(m_lab->startDaemon().isEmpty());
    LineClient client(m_lab->socketPath());
    QCOMPARE(client.hello.value(Field::protection), QJsonValue(true));
    const QJsonObject rebuilt = client.ask(startRequest(byName));
    QVERIFY2(rebuilt.value(QStringLiteral("ok")).toBool(), qPrintable(failure(rebuilt)));

    // Without the block the name must be looked up again.
    QCOMPARE(client.ask(stopRequest(false)).value(Field::protection), QJsonValue(false));
    const QJsonObject unknown = client.ask(startRequest(byName));
    QCOMPARE(LineClient::code(unknown), Code::serverUnreachable);
    QVERIFY2(unknown.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().contains(QStringLiteral("looked up")),
             qPrintable(failure(unknown)));
}

void TestLeaksE2e::aServerNameNewToTheServiceIsLookedUpWhileBlocking_data()
{
    QTest::addColumn<bool>("viaResolved");
    QTest::newRow("the resolver of /etc/resolv.conf") << false;
    QTest::newRow("systemd-resolved's, the file naming its stub") << true;
}

void TestLeaksE2e::aServerNameNewToTheServiceIsLookedUpWhileBlocking()
{
    // A region change while the block is kept: the new server is named by
    // a host name the service never looked up, known only to the system's
    // resolver, which the block refuses to every program.
    QFETCH(bool, viaResolved);
    std::unique_ptr<ResolvedOnABus> bus;
    const auto restore = qScopeGuard([this] {
        QFile resolv(m_lab->resolvFile());
        if (resolv.open(QIODevice::WriteOnly))
            resolv.write(LeakLab::originalResolvConf());
    });
    if (viaResolved) {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            QSKIP("dbus-daemon is not installed");
        QFile resolv(m_lab->resolvFile());
        QVERIFY(resolv.open(QIODevice::WriteOnly));
        resolv.write("nameserver 127.0.0.53\n");
        resolv.close();
        bus = std::make_unique<ResolvedOnABus>(*m_lab, QStringList{QStringLiteral("--dns-server"), QString::fromLatin1(LeakLab::ispResolver)});
        QVERIFY2(bus->error.isEmpty(), qPrintable(bus->error));
    }
    LineClient client(m_lab->socketPath());
    QVERIFY(client.ask(startRequest(m_lab->config(kWhole))).value(QStringLiteral("ok")).toBool());
    QCOMPARE(client.ask(stopRequest(true)).value(Field::protection), QJsonValue(true));
    const QString name = QString::fromLatin1(LeakLab::serverNameInDns);
    const qint64 dnsBefore = m_lab->count(QStringLiteral("dns_out"));
    QVERIFY(!m_lab->inClient(QStringLiteral("timeout 5 getent hosts %1").arg(name)));
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsBefore);

    const QJsonObject rebuilt = client.ask(startRequest(m_lab->config(kWhole, QStringLiteral("10.77.0.2/32"), name + QStringLiteral(":51820"))));
    QVERIFY2(rebuilt.value(QStringLiteral("ok")).toBool(), qPrintable(failure(rebuilt)));
    // Its queries, and nothing else, went out: an A and an AAAA.
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsBefore + 2);
}

void TestLeaksE2e::smartVpnFlowSpanningAStartAndARebuildKeepsPassing()
{
    // The flow runs before the tunnel exists: its tracking entry has the LAN address.
    m_trickle = startTrickle();
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_out")) > 5, 5000);
    LineClient client(m_lab->socketPath());
    const QJsonObject up = client.ask(startRequest(m_lab->config(kSmart)));
    QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    const qint64 outside = m_lab->count(QStringLiteral("canary_out"));
    const qint64 flow = m_lab->count(QStringLiteral("flow_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("flow_tunnel")) > flow + 10, 5000);
    // A bypassed network goes directly.
    const qint64 bypass = m_lab->count(QStringLiteral("bypass_out"));
    QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::bypassed), 443));
    QVERIFY(m_lab->count(QStringLiteral("bypass_out")) > bypass);

    // A rebuild: the same flow passes again once the tunnel is back.
    QCOMPARE(client.ask(stopRequest(true)).value(Field::protection), QJsonValue(true));
    QVERIFY(client.ask(startRequest(m_lab->config(kSmart))).value(QStringLiteral("ok")).toBool());
    const qint64 rebuilt = m_lab->count(QStringLiteral("flow_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("flow_tunnel")) > rebuilt + 10, 5000);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), outside);
}

void TestLeaksE2e::aRebuildWithAnotherSmartVpnValueBypassesOnlyItsNetworks()
{
    // A rebuild keeps the table's bypass networks when the value is the
    // same, and must replace them when it is not: a network the new value
    // sends through the tunnel may not go directly any more.
    const QString tunnelsTheBypassedNet = kSmart + QStringLiteral(",203.0.113.0/24");
    LineClient client(m_lab->socketPath());
    const auto rebuild = [&](const QString &allowed) {
        QCOMPARE(client.ask(stopRequest(true)).value(Field::protection), QJsonValue(true));
        const QJsonObject up = client.ask(startRequest(m_lab->config(allowed)));
        QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    };
    const auto goesDirectly = [this] {
        const qint64 before = m_lab->count(QStringLiteral("bypass_out"));
        const bool reached = m_lab->tcpFromClient(QString::fromLatin1(LeakLab::bypassed), 443);
        return reached && m_lab->count(QStringLiteral("bypass_out")) > before;
    };
    QVERIFY(client.ask(startRequest(m_lab->config(kSmart))).value(QStringLiteral("ok")).toBool());
    QVERIFY(goesDirectly());
    rebuild(kSmart);
    QVERIFY(goesDirectly());
    rebuild(tunnelsTheBypassedNet);
    const qint64 outside = m_lab->count(QStringLiteral("bypass_out"));
    QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::bypassed), 443)); // through the tunnel
    QCOMPARE(m_lab->count(QStringLiteral("bypass_out")), outside);
    rebuild(kSmart);
    QVERIFY(goesDirectly());
}

void TestLeaksE2e::familyCoveredInSeveralBlocksGoesThroughTheTunnel_data()
{
    // Blocks that together cover a family leave nothing to bypass: all of
    // it must be routed into the tunnel, as with /0.
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("tunnelCounter"); // counts the host's packets through the tunnel, if any
    QTest::newRow("IPv6 in two halves (the Smart VPN value)") << kSmart + QStringLiteral(",::/1,8000::/1") << "10.77.0.2/32,fd77::2/128"
                                                              << LeakLab::serverSideV6 << "";
    QTest::newRow("IPv4 in two halves") << "0.0.0.0/1,128.0.0.0/1" << "10.77.0.2/32" << LeakLab::canary << "canary_tunnel";
}

void TestLeaksE2e::familyCoveredInSeveralBlocksGoesThroughTheTunnel()
{
    QFETCH(QString, allowed);
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(QString, tunnelCounter);
    LineClient client(m_lab->socketPath());
    const QJsonObject up = client.ask(startRequest(m_lab->config(allowed, address)));
    QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    const qint64 outside = m_lab->count(QStringLiteral("canary_out"));
    const qint64 tunnelled = tunnelCounter.isEmpty() ? 0 : m_lab->count(tunnelCounter);
    QVERIFY(m_lab->tcpFromClient(host, 443));
    if (!tunnelCounter.isEmpty())
        QVERIFY(m_lab->count(tunnelCounter) > tunnelled);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), outside);
}

void TestLeaksE2e::failedStartKeepsOnlyTheProtectionItFound_data()
{
    QTest::addColumn<bool>("protectedBefore");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("cut");
    QTest::addColumn<QString>("code");
    QTest::newRow("fresh start, dead server") << false << "10.77.0.2/32" << true << Code::serverUnreachable;
    QTest::newRow("rebuild, dead server") << true << "10.77.0.2/32" << true << Code::serverUnreachable;
    QTest::newRow("fresh start, default route as address") << false << "0.0.0.0/0" << false << Code::badConfig;
    QTest::newRow("rebuild, loopback as address") << true << "127.0.0.1/8" << false << Code::badConfig;
}

void TestLeaksE2e::failedStartKeepsOnlyTheProtectionItFound()
{
    QFETCH(bool, protectedBefore);
    QFETCH(QString, address);
    QFETCH(bool, cut);
    QFETCH(QString, code);
    LineClient client(m_lab->socketPath());
    if (protectedBefore) {
        QVERIFY(client.ask(startRequest(m_lab->config(kWhole))).value(QStringLiteral("ok")).toBool());
        QCOMPARE(client.ask(stopRequest(true)).value(Field::protection), QJsonValue(true));
    }
    QVERIFY(m_lab->cutServer(cut) || !cut);
    const QJsonObject failed = client.ask(startRequest(m_lab->config(kWhole, address)));
    QCOMPARE(LineClient::code(failed), code);
    QCOMPARE(client.ask({{QStringLiteral("op"), opStage}}).value(Field::protection), QJsonValue(protectedBefore));
    // The rebuild's userspace tunnel waits, down and idle, for the next start.
    QCOMPARE(m_lab->leftovers(), protectedBefore ? QStringLiteral("kept interface, nftables table") : QString());
}

void TestLeaksE2e::ipv6AndPushedRoutesAreRejectedAtOnce()
{
    LineClient client(m_lab->socketPath());
    QVERIFY(client.ask(startRequest(m_lab->config(kWhole))).value(QStringLiteral("ok")).toBool());
    // No IPv6 address in the configuration: IPv6 fails at once instead of hanging.
    qint64 ms = 0;
    QVERIFY(!m_lab->tcpFromClient(QStringLiteral("2001:db8:77::7"), 443, &ms));
    QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
    QCOMPARE(m_lab->count(QStringLiteral("v6_out")), 0);

    // A hostile DHCP server's two halves in the main table: more specific
    // than the tunnel's default, and still nothing leaves outside it.
    const qint64 outside = m_lab->count(QStringLiteral("canary_out"));
    QVERIFY(LeakLab::sh(QStringLiteral("ip -n %1 route add 0.0.0.0/1 via 192.168.50.1 && ip -n %1 route add 128.0.0.0/1 via 192.168.50.1")
                            .arg(m_lab->clientNs())));
    m_trickle = startTrickle();
    QVERIFY(!m_lab->tcpFromClient(QString::fromLatin1(LeakLab::canary), 443, &ms));
    QVERIFY2(ms < 1500, qPrintable(QString::number(ms)));
    QTest::qWait(500);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), outside);
}

void TestLeaksE2e::aFirewallReloadDoesNotLiftProtection_data()
{
    QTest::addColumn<QString>("allowed");
    QTest::addColumn<bool>("tunnelUp");
    QTest::newRow("connected") << kWhole << true;
    QTest::newRow("connected with Smart VPN") << kSmart << true;
    QTest::newRow("blocking with the tunnel down") << kWhole << false;
}

void TestLeaksE2e::aFirewallReloadDoesNotLiftProtection()
{
    QFETCH(QString, allowed);
    QFETCH(bool, tunnelUp);
    LineClient client(m_lab->socketPath());
    QVERIFY(client.ask(startRequest(m_lab->config(allowed))).value(QStringLiteral("ok")).toBool());
    if (!tunnelUp)
        QCOMPARE(client.ask(stopRequest(true)).value(Field::protection), QJsonValue(true));
    else if (allowed == kWhole)
        m_trickle = startTrickle(); // the tunnel's routes carry it until the table is back
    const qint64 outside = m_lab->count(QStringLiteral("canary_out"));
    // A firewall manager starting over removes every table.
    QVERIFY(m_lab->inClient(QStringLiteral("nft flush ruleset")));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->leftovers().contains(QStringLiteral("nftables table")), 3000);
    // In force again: pushed routes do not get around it, the canary is refused.
    QVERIFY(LeakLab::sh(QStringLiteral("ip -n %1 route add 0.0.0.0/1 via 192.168.50.1 && ip -n %1 route add 128.0.0.0/1 via 192.168.50.1")
                            .arg(m_lab->clientNs())));
    QVERIFY(!m_lab->tcpFromClient(QString::fromLatin1(LeakLab::canary), 443));
    QTest::qWait(300);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), outside);
    QCOMPARE(client.ask({{QStringLiteral("op"), opStage}}).value(Field::protection), QJsonValue(true));
    if (allowed == kSmart) { // with its bypass networks
        const qint64 bypass = m_lab->count(QStringLiteral("bypass_out"));
        QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::bypassed), 443));
        QVERIFY(m_lab->count(QStringLiteral("bypass_out")) > bypass);
    }
}

void TestLeaksE2e::dnsInsideTheTunnelReachesAnyServer()
{
    // Smart VPN without DNS= in the configuration: DNS stays as the user
    // has it, here a resolver the tunnel carries, and must pass through it.
    QString noDns = m_lab->config(kSmart);
    noDns.remove(QStringLiteral("DNS=10.77.0.1\n"));
    LineClient client(m_lab->socketPath());
    const QJsonObject up = client.ask(startRequest(noDns));
    QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    QCOMPARE(m_lab->resolvConf(), LeakLab::originalResolvConf());
    const auto lookUp = [this](const QByteArray &resolver) {
        QFile resolv(m_lab->resolvFile()); // in place: inside the namespace it is a bind mount
        if (!resolv.open(QIODevice::WriteOnly))
            return false;
        resolv.write("nameserver " + resolver + '\n');
        resolv.close();
        QByteArray out;
        return m_lab->inClient(QStringLiteral("timeout 5 getent hosts %1").arg(QString::fromLatin1(LeakLab::apiName)), &out)
            && out.startsWith(LeakLab::apiHost);
    };
    const auto restore = qScopeGuard([this] {
        QFile resolv(m_lab->resolvFile());
        if (resolv.open(QIODevice::WriteOnly))
            resolv.write(LeakLab::originalResolvConf());
    });
    const qint64 dnsOutside = m_lab->count(QStringLiteral("dns_out"));
    QVERIFY(lookUp(LeakLab::tunnelDns));
    // The network's own resolver, outside the tunnel, stays refused.
    QVERIFY(!lookUp(LeakLab::ispResolver));
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsOutside);
}

void TestLeaksE2e::dnsThatCannotBeSetRefusesTheStart()
{
    // Told to use systemd-resolved where there is no system bus at all.
    QVERIFY(m_lab->stopDaemon(SIGTERM));
    const auto restore = qScopeGuard([this] {
        m_lab->stopDaemon(SIGTERM);
        m_lab->startDaemon();
    });
    QVERIFY(m_lab->startDaemon({QStringLiteral("--dns"), QStringLiteral("resolved")}).isEmpty());
    LineClient client(m_lab->socketPath());
    const QJsonObject refused = client.ask(startRequest(m_lab->config(kWhole)));
    QCOMPARE(LineClient::code(refused), Code::dnsUnavailable);
    QVERIFY2(refused.value(QStringLiteral("error")).toObject().value(QStringLiteral("message")).toString().contains(QStringLiteral("DNS could not be set")),
             qPrintable(failure(refused)));
    // A fresh start that fails leaves nothing, and DNS as it was.
    QCOMPARE(m_lab->leftovers(), QString());
}

void TestLeaksE2e::dnsThroughSystemdResolvedOnTheSystemBus()
{
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
        QSKIP("dbus-daemon is not installed");
    ResolvedOnABus bus(*m_lab, {});
    QVERIFY2(bus.error.isEmpty(), qPrintable(bus.error));
    QProcess &resolved = bus.resolved;
    LineClient client(m_lab->socketPath());
    const QJsonObject up = client.ask(startRequest(m_lab->config(kWhole)));
    QVERIFY2(up.value(QStringLiteral("ok")).toBool(), qPrintable(failure(up)));
    QByteArray calls;
    QVERIFY(LeakLab::waitFor([&] {
        calls += resolved.readAllStandardOutput();
        return calls.count('\n') >= 3;
    }));
    const QList<QByteArray> lines = calls.trimmed().split('\n');
    const QByteArray index = lines.at(0).split(' ').value(1);
    QVERIFY(index.toInt() > 0);
    QCOMPARE(lines, (QList<QByteArray>{"SetLinkDNS " + index + " 2:10.77.0.1", "SetLinkDomains " + index + " .:routing",
                                       "SetLinkDefaultRoute " + index + " true"}));
    // resolved carries DNS: the resolver file is left alone.
    QCOMPARE(m_lab->resolvConf(), LeakLab::originalResolvConf());
    QVERIFY(client.ask(stopRequest(false)).value(QStringLiteral("ok")).toBool());
    QVERIFY(LeakLab::waitFor([&] {
        calls += resolved.readAllStandardOutput();
        return calls.contains("RevertLink");
    }));
    QVERIFY(calls.trimmed().endsWith("RevertLink " + index));
}

QTEST_GUILESS_MAIN(TestLeaksE2e)
#include "tst_leaks_e2e.moc"
