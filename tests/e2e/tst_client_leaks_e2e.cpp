// The real client in the leak bed: the tovra program, headless, in the
// client namespace with the real tovra-tunneld beside it, fetching its
// configuration by name from the demo service on the API host in isp, which
// hands out the bed's real WireGuard server. A trickle to the canary runs
// while the server is cut, while the service is dead after SIGKILL, while the
// tunnel's interface is deleted under it and while a start meets a dead
// server; the counters in isp see what leaves outside
// the tunnel.

#include "democertificates.h"
#include "leaklab.h"
#include "tunnelconfig.h"

#include "protocol/tunnelprotocol.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace TunnelProtocol;

namespace {

// The product's watchdog, retry and re-attach periods, shortened: three
// failed checks take about five seconds instead of forty.
const QString kTimings = QStringLiteral("healthInterval=1000,healthProbe=500,reconnectRetry=1000,stopPollInterval=50,stopSettle=50,"
                                        "resyncAfterConnect=50,serviceReattach=250");
constexpr quint16 kApiPort = 8443;

// Ends a helper program of the bed (by its own PID).
void end(std::unique_ptr<QProcess> &process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(3000))
            process->kill();
        process->waitForFinished(1000);
    }
    process.reset();
}

const QString kServerSilent = QStringLiteral(" notice Warning: The VPN server did not answer. Try again later or choose another region.\n");

// One run of the tovra program in the client namespace, for the user whose
// home is `home`: its stage and notice lines (stdout) and its diagnostics
// (stderr, --verbose), gathered as they come.
class ClientRun
{
public:
    ClientRun(const LeakLab &lab, const QString &program, const QString &home)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TOVRA_LANG",
                                 "TOVRA_API_HOST", "QT_LOGGING_RULES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("TOVRA_TEST_TIMINGS"), kTimings);
        m_process.setProcessEnvironment(env);
        m_process.start(QStandardPaths::findExecutable(QStringLiteral("ip")),
                        {QStringLiteral("netns"), QStringLiteral("exec"), lab.clientNs(), program, QStringLiteral("--headless"),
                         QStringLiteral("--connect"), QStringLiteral("--verbose"), QStringLiteral("--lang"), QStringLiteral("en"),
                         QStringLiteral("--tunnel"), QStringLiteral("system"), QStringLiteral("--tunnel-socket"), lab.socketPath(),
                         QStringLiteral("--api-host"), QStringLiteral("%1:%2").arg(QString::fromLatin1(LeakLab::apiName)).arg(kApiPort)});
        m_process.waitForStarted(5000);
    }
    ~ClientRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Where the output stands now: "since" a mark means after it.
    qsizetype mark()
    {
        read();
        return m_out.size();
    }
    bool saw(const QString &text, qsizetype since = 0)
    {
        read();
        return m_out.indexOf(text, since) >= 0;
    }
    bool logged(const QString &text)
    {
        read();
        return m_err.contains(text);
    }
    bool waitFor(const QString &text, qsizetype since, int limitMs)
    {
        return LeakLab::waitFor([&] { return saw(text, since) || m_process.state() == QProcess::NotRunning; }, limitMs) && saw(text, since);
    }
    QString output()
    {
        read();
        return m_out;
    }
    QString diagnostics()
    {
        read();
        return m_err;
    }

    // Ends the program at once, as a crash would.
    void crash()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // Asks the program to quit (as the session's end does) and waits: the
    // quit is the user's own disconnect, which lifts everything.
    bool quit(int limitMs = 15000)
    {
        ::kill(pid_t(m_process.processId()), SIGTERM);
        const bool ended = m_process.waitForFinished(limitMs);
        read();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    void read()
    {
        m_out += QString::fromUtf8(m_process.readAllStandardOutput());
        m_err += QString::fromUtf8(m_process.readAllStandardError());
    }

    QProcess m_process;
    QString m_out;
    QString m_err;
};

} // namespace

class TestClientLeaksE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void watchdogRebuildAgainstACutServer_data();
    void watchdogRebuildAgainstACutServer();
    void serviceKilledWhileConnected();
    void tunnelThatDiesIsRebuiltWithoutALeak();
    void programStartedAfterACrashTakesTheTunnelOverAndRebuildsIt();
    void usersStartAgainstADeadServerFailsAndSaysSo();

private:
    // Starts the program; with `connected`, waits until it says so.
    void startClient(bool connected = true);
    void startTrickle();
    // The program quits cleanly, without a sanitizer's report, and leaves nothing.
    void quitClient();
    // Requests the stand-in received since the last call, one "METHOD /path" a line.
    QString standInRequests();

    std::unique_ptr<LeakLab> m_lab;
    std::unique_ptr<QProcess> m_standIn;
    QString m_standInLog;
    std::unique_ptr<QTemporaryDir> m_home; // the user's, for every run of one test
    std::unique_ptr<ClientRun> m_client;
    std::unique_ptr<QProcess> m_trickle;
};

void TestClientLeaksE2e::initTestCase()
{
    if (const QString missing = LeakLab::missing(); !missing.isEmpty())
        QSKIP(qPrintable(QStringLiteral("client leak tests skipped: ") + missing));
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty())
        QSKIP("client leak tests skipped: needs openssl");
    m_lab = std::make_unique<LeakLab>(QStringLiteral(TOVRA_BIN_DIR));
    const QString error = m_lab->setUp();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QString daemon = m_lab->startDaemon();
    QVERIFY2(daemon.isEmpty(), qPrintable(daemon));

    // Inside the client namespace the stand-in's test CA is the one
    // authority (ip netns exec mounts /etc/netns/NS/ssl over /etc/ssl): the
    // program verifies the API host as it would a real one.
    const QString certs = QStringLiteral("/etc/netns/%1/ssl/certs").arg(m_lab->clientNs());
    QVERIFY(QDir().mkpath(certs));
    QFile ca(certs + QStringLiteral("/tovra-test-ca.pem"));
    QVERIFY(ca.open(QIODevice::WriteOnly));
    QVERIFY(ca.write(DemoCertificates::testCaPem()) > 0);
    ca.close();
    QByteArray hash;
    QVERIFY(LeakLab::sh(QStringLiteral("openssl x509 -hash -noout -in %1").arg(ca.fileName()), &hash));
    QVERIFY(QFile::link(ca.fileName(), certs + QLatin1Char('/') + QString::fromLatin1(hash.trimmed()) + QStringLiteral(".0")));

    // The stand-in hands out the bed's server, in plain WireGuard's format.
    QJsonObject peer{{QStringLiteral("smart_vpn_enabled"), false},
                     {QStringLiteral("address"), QStringLiteral("10.77.0.2/32")},
                     {QStringLiteral("private_key"), m_lab->clientPrivateKey()},
                     {QStringLiteral("public_key"), m_lab->serverPublicKey()},
                     {QStringLiteral("endpoint"), LeakLab::endpoint()},
                     {QStringLiteral("dns"), QString::fromLatin1(LeakLab::tunnelDns)},
                     {QStringLiteral("allowed_ips"), QStringLiteral("0.0.0.0/0")}};
    for (const QString &name : TunnelConfigParser::amneziaWgNames())
        peer.insert(name, QJsonValue::Null);
    QFile peerFile(m_lab->dir() + QStringLiteral("/peer.json"));
    QVERIFY(peerFile.open(QIODevice::WriteOnly));
    peerFile.write(QJsonDocument(peer).toJson());
    peerFile.close();
    // Its log names every request it takes.
    m_standIn = m_lab->runInIsp(QStringLiteral("env"),
                                {QStringLiteral("QT_LOGGING_RULES=tovra.demoservice.debug=true"), QStringLiteral("QT_FORCE_STDERR_LOGGING=1"),
                                 QStringLiteral(TOVRA_BIN_DIR "/tovra-demo-service"), QStringLiteral("--address"), QString::fromLatin1(LeakLab::apiHost),
                                 QStringLiteral("--port"), QString::number(kApiPort), QStringLiteral("--tls"), QStringLiteral("--peer"), peerFile.fileName()});
    QVERIFY2(m_standIn->waitForReadyRead(5000) && m_standIn->readAllStandardOutput().startsWith("Listening on https://"),
             qPrintable(QString::fromLocal8Bit(m_standIn->readAllStandardError())));
}

void TestClientLeaksE2e::init()
{
    m_home = std::make_unique<QTemporaryDir>();
}

void TestClientLeaksE2e::cleanup()
{
    if (m_client && QTest::currentTestFailed()) {
        qWarning().noquote() << "The program's lines:\n" + m_client->output();
        qWarning().noquote() << "Its diagnostics:\n" + m_client->diagnostics();
    }
    m_client.reset();
    m_home.reset();
    end(m_trickle);
    m_lab->cutServer(false);
    // Whatever a test left up or blocking goes, and a daemon it killed runs again.
    if (!m_lab->daemonRunning())
        QVERIFY(m_lab->startDaemon().isEmpty());
    LineClient service(m_lab->socketPath());
    service.ask({{QStringLiteral("op"), opStop}, {Field::keepProtection, false}});
    QCOMPARE(m_lab->leftovers(), QString());
    standInRequests();
}

void TestClientLeaksE2e::cleanupTestCase()
{
    m_client.reset();
    end(m_trickle);
    end(m_standIn);
    m_lab.reset();
}

void TestClientLeaksE2e::startClient(bool connected)
{
    m_client = std::make_unique<ClientRun>(*m_lab, QStringLiteral(TOVRA_BINARY), m_home->path());
    if (connected)
        QVERIFY2(m_client->waitFor(QStringLiteral(" stage connected\n"), 0, 20000), qPrintable(m_client->output() + m_client->diagnostics()));
}

void TestClientLeaksE2e::startTrickle()
{
    // 20 UDP packets and a TCP connection a second to the canary, and DNS
    // queries to whichever resolver /etc/resolv.conf names at the moment.
    m_trickle = m_lab->runInClient(QStringLiteral(TOVRA_BIN_DIR "/tovra-leak-trickle"),
                                   {QStringLiteral("--udp"), QString::fromLatin1(LeakLab::canary) + QStringLiteral(":40000"), QStringLiteral("--from-port"),
                                    QStringLiteral("40001"), QStringLiteral("--rate"), QStringLiteral("20"), QStringLiteral("--tcp"),
                                    QString::fromLatin1(LeakLab::canary) + QStringLiteral(":443"), QStringLiteral("--dns")});
    QVERIFY(m_trickle->waitForReadyRead(5000));
    const qint64 tunnelled = m_lab->count(QStringLiteral("canary_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > tunnelled + 10, 5000);
}

void TestClientLeaksE2e::quitClient()
{
    QVERIFY2(m_client->quit(), qPrintable(m_client->output() + m_client->diagnostics()));
    QVERIFY2(m_client->output().endsWith(QStringLiteral(" stage disconnected\n")), qPrintable(m_client->output()));
    for (const QString &report : {QStringLiteral("Sanitizer"), QStringLiteral("runtime error:")})
        QVERIFY2(!m_client->logged(report), qPrintable(m_client->diagnostics()));
    QCOMPARE(m_lab->leftovers(), QString());
}

QString TestClientLeaksE2e::standInRequests()
{
    m_standInLog += QString::fromUtf8(m_standIn->readAllStandardError());
    QString requests;
    for (const QString &line : m_standInLog.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("tovra.demoservice: ")) && (line.contains(QLatin1String(" /"))))
            requests += line.mid(19) + QLatin1Char('\n');
    }
    m_standInLog = m_standInLog.mid(m_standInLog.lastIndexOf(QLatin1Char('\n')) + 1);
    return requests;
}

void TestClientLeaksE2e::watchdogRebuildAgainstACutServer_data()
{
    QTest::addColumn<bool>("serverReturns"); // else the user quits during the cut
    QTest::newRow("the server returns") << true;
    QTest::newRow("the user quits during the cut") << false;
}

void TestClientLeaksE2e::watchdogRebuildAgainstACutServer()
{
    QFETCH(bool, serverReturns);
    startClient();
    startTrickle();
    standInRequests();
    const qint64 canaryOut = m_lab->count(QStringLiteral("canary_out"));
    const qint64 dnsOut = m_lab->count(QStringLiteral("dns_out"));
    const qint64 apiOut = m_lab->count(QStringLiteral("api_out"));

    // The server's UDP dropped: three failed checks, then the rebuild.
    QVERIFY(m_lab->cutServer(true));
    const qsizetype cut = m_client->mark();
    QVERIFY(LeakLab::waitFor([this] { return m_client->logged(QStringLiteral("VPN health checks failed; reconnecting...")); }, 15000));
    // The rebuild's fetch reaches the API host outside the tunnel, through
    // the block: the address the host was last reached at is let through ...
    QString requests;
    QVERIFY(LeakLab::waitFor([&] { return (requests += standInRequests()).contains(QStringLiteral("POST /api/config")); }, 10000));
    QVERIFY(m_lab->count(QStringLiteral("api_out")) > apiOut);
    // ... its start finds no server, says so, and is tried again.
    QVERIFY2(m_client->waitFor(kServerSilent, cut, 10000), qPrintable(m_client->output()));
    QVERIFY(m_client->saw(QStringLiteral(" stage noConnection\n"), cut));
    requests.clear();
    QVERIFY(LeakLab::waitFor([&] { return (requests += standInRequests()).contains(QStringLiteral("POST /api/config")); }, 10000));
    // The LAN stays reachable.
    QVERIFY(m_lab->tcpFromClient(QStringLiteral("192.168.50.1"), 80));

    if (serverReturns) {
        // The tunnel comes back, well within 30 s of the server.
        QVERIFY(m_lab->cutServer(false));
        QElapsedTimer back;
        back.start();
        const qsizetype returned = m_client->mark();
        QVERIFY2(m_client->waitFor(QStringLiteral(" stage connected\n"), returned, 30000), qPrintable(m_client->output()));
        qInfo("connected again %lld ms after the server's return", back.elapsed());
        const qint64 tunnelled = m_lab->count(QStringLiteral("canary_tunnel"));
        QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > tunnelled + 10, 5000);
    }

    // Nothing reached the canary or the ISP's resolver outside the tunnel
    // during the whole cut.
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryOut);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsOut);
    // A quit, even in the middle of the retries, lifts everything: the
    // trickle now leaves directly, which shows the counters would have seen
    // a leak.
    quitClient();
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_out")) > canaryOut + 10, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("dns_out")) > dnsOut, 5000);
}

void TestClientLeaksE2e::serviceKilledWhileConnected()
{
    startClient();
    startTrickle();
    const qint64 canaryOut = m_lab->count(QStringLiteral("canary_out"));
    const qint64 dnsOut = m_lab->count(QStringLiteral("dns_out"));

    QVERIFY(m_lab->stopDaemon(SIGKILL));
    const qsizetype killed = m_client->mark();
    QVERIFY(m_client->waitFor(QStringLiteral(" stage disconnected\n"), killed, 5000));
    // Dead for a while, with the program knocking every 250 ms: the block
    // outlives the service.
    QTest::qWait(1500);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryOut);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsOut);

    // Started again, the service is found and the tunnel comes back by itself.
    QVERIFY(m_lab->startDaemon().isEmpty());
    QElapsedTimer back;
    back.start();
    const qsizetype restarted = m_client->mark();
    QVERIFY2(m_client->waitFor(QStringLiteral(" stage connected\n"), restarted, 15000), qPrintable(m_client->output()));
    qInfo("connected again %lld ms after the service's restart", back.elapsed());
    QVERIFY(m_client->logged(QStringLiteral("The tunnel service is back; bringing the tunnel up again")));
    const qint64 tunnelled = m_lab->count(QStringLiteral("canary_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > tunnelled + 10, 5000);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryOut);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsOut);
    quitClient();
}

void TestClientLeaksE2e::tunnelThatDiesIsRebuiltWithoutALeak()
{
    startClient();
    startTrickle();
    const qint64 canaryOut = m_lab->count(QStringLiteral("canary_out"));
    const qint64 dnsOut = m_lab->count(QStringLiteral("dns_out"));

    // The tunnel's interface goes from under the service, nobody asked: the
    // block stays and the program brings the tunnel back by itself.
    const qsizetype died = m_client->mark();
    QVERIFY(m_lab->inClient(QStringLiteral("ip link del %1").arg(m_lab->tunnelInterface())));
    QVERIFY2(m_client->waitFor(QStringLiteral(" stage disconnected\n"), died, 5000), qPrintable(m_client->output()));
    QVERIFY2(m_client->waitFor(QStringLiteral(" stage connected\n"), died, 30000), qPrintable(m_client->output() + m_client->diagnostics()));
    QVERIFY(m_client->logged(QStringLiteral("The tunnel went down by itself; reconnecting...")));
    const qint64 tunnelled = m_lab->count(QStringLiteral("canary_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > tunnelled + 10, 5000);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryOut);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsOut);
    quitClient();
}

void TestClientLeaksE2e::programStartedAfterACrashTakesTheTunnelOverAndRebuildsIt()
{
    // The program ends at once while connected: the tunnel stays up and
    // protected, and the program started again takes it over without a
    // start of its own, and so without a fetch.
    startClient();
    startTrickle();
    const qint64 canaryOut = m_lab->count(QStringLiteral("canary_out"));
    const qint64 dnsOut = m_lab->count(QStringLiteral("dns_out"));
    m_client->crash();
    startClient();
    QVERIFY(m_client->logged(QStringLiteral("Plugin stage: connected")));
    standInRequests();

    // Its first fetch is the rebuild's, with DNS blocked: the API host is
    // reached where the earlier run reached it, and the tunnel comes back.
    QVERIFY(m_lab->cutServer(true));
    QVERIFY(LeakLab::waitFor([this] { return m_client->logged(QStringLiteral("VPN health checks failed; reconnecting...")); }, 15000));
    QString requests;
    QVERIFY(LeakLab::waitFor([&] { return (requests += standInRequests()).contains(QStringLiteral("POST /api/config")); }, 10000));
    QVERIFY2(m_client->logged(QStringLiteral("; connecting where it was last reached")), qPrintable(m_client->diagnostics()));
    QVERIFY(m_lab->cutServer(false));
    const qsizetype returned = m_client->mark();
    QVERIFY2(m_client->waitFor(QStringLiteral(" stage connected\n"), returned, 30000), qPrintable(m_client->output()));
    const qint64 tunnelled = m_lab->count(QStringLiteral("canary_tunnel"));
    QTRY_VERIFY_WITH_TIMEOUT(m_lab->count(QStringLiteral("canary_tunnel")) > tunnelled + 10, 5000);
    QCOMPARE(m_lab->count(QStringLiteral("canary_out")), canaryOut);
    QCOMPARE(m_lab->count(QStringLiteral("dns_out")), dnsOut);
    quitClient();
}

void TestClientLeaksE2e::usersStartAgainstADeadServerFailsAndSaysSo()
{
    // The user's own start: it fails, says why, and leaves the network as it
    // was (no block for a tunnel that never came up).
    QVERIFY(m_lab->cutServer(true));
    startClient(false);
    QVERIFY2(m_client->waitFor(kServerSilent, 0, 15000), qPrintable(m_client->output() + m_client->diagnostics()));
    QVERIFY(m_client->waitFor(QStringLiteral(" stage noConnection\n"), 0, 5000));
    QTRY_COMPARE_WITH_TIMEOUT(m_lab->leftovers(), QString(), 5000);
    QVERIFY(m_lab->tcpFromClient(QString::fromLatin1(LeakLab::canary), 443));
    quitClient();
}

QTEST_GUILESS_MAIN(TestClientLeaksE2e)
#include "tst_client_leaks_e2e.moc"
