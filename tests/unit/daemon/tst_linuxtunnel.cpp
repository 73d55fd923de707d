// The real Linux tunnel engine, in a network namespace of the test process's
// own (as root; skipped otherwise): how its starts and stops wait for one
// another, and what a stop says when leak protection cannot be lifted. The
// server never answers (nothing routes to it), so a start stays in flight
// until it is stopped.

#include "linuxtunnel.h"
#include "protocol/tunnelprotocol.h"
#include "tunnelconfig.h"

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sched.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace TunnelProtocol;

namespace {

// How a task that the test does not wait for ended.
struct Ending {
    bool done = false;
    QString code; // the EngineError's, or empty
};

template<typename T>
QCoro::Task<> record(QCoro::Task<T> task, std::shared_ptr<Ending> ending)
{
    try {
        co_await std::move(task);
    } catch (const EngineError &error) {
        ending->code = error.code();
    }
    ending->done = true;
}

template<typename T>
std::shared_ptr<Ending> launch(QCoro::Task<T> task)
{
    auto ending = std::make_shared<Ending>();
    record(std::move(task), ending);
    return ending;
}

bool sh(const QString &script, QByteArray *output = nullptr)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    process.waitForFinished(10000);
    if (output)
        *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestLinuxTunnel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void recoveryWakesAStopThatWaits();
    void stopsWaitingForOneStartAllFinish_data();
    void stopsWaitingForOneStartAllFinish();
    void aStopThatCannotLiftProtectionFails();

private:
    // A start that stays in flight, protection in force.
    std::shared_ptr<Ending> startInFlight();
    bool tableThere() const;

    QTemporaryDir m_dir;
    std::unique_ptr<LinuxTunnel> m_tunnel;
};

void TestLinuxTunnel::initTestCase()
{
    if (::geteuid() != 0)
        QSKIP("needs root (a network namespace of its own)");
    if (QStandardPaths::findExecutable(QStringLiteral("ip")).isEmpty() || QStandardPaths::findExecutable(QStringLiteral("nft")).isEmpty())
        QSKIP("needs ip and nft");
    // Everything from here on (the engine's threads and programs too) acts
    // in this namespace only, never on the host's network.
    QVERIFY2(::unshare(CLONE_NEWNET) == 0, "unshare(CLONE_NEWNET) failed");
    QVERIFY(sh(QStringLiteral("ip link set lo up")));
    QVERIFY(m_dir.isValid());
}

void TestLinuxTunnel::init()
{
    LinuxTunnel::Settings settings;
    settings.interfaceName = QStringLiteral("tlt%1").arg(::getpid());
    settings.runtimeDir = m_dir.path() + QStringLiteral("/run");
    settings.dnsMethod = QStringLiteral("file");
    settings.resolvConf = m_dir.path() + QStringLiteral("/resolv.conf");
    settings.handshakeLimit = 60s; // longer than any test: the start ends only by a stop
    QFile resolv(settings.resolvConf);
    QVERIFY(resolv.open(QIODevice::WriteOnly));
    resolv.write("nameserver 192.0.2.53\n");
    m_tunnel = std::make_unique<LinuxTunnel>(settings);
}

void TestLinuxTunnel::cleanup()
{
    if (m_tunnel && m_tunnel->protection()) {
        auto lifted = launch(m_tunnel->stop(false));
        QTRY_VERIFY_WITH_TIMEOUT(lifted->done, 10000);
    }
    m_tunnel.reset();
    QVERIFY(!tableThere());
}

bool TestLinuxTunnel::tableThere() const
{
    QByteArray tables;
    sh(QStringLiteral("nft list tables"), &tables);
    return tables.contains("tovra_");
}

std::shared_ptr<Ending> TestLinuxTunnel::startInFlight()
{
    auto parsed = TunnelConfigParser::parse(QStringLiteral("[Interface]\nAddress=10.66.0.2/32\nPrivateKey=yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=\n"
                                                           "DNS=10.66.0.1\n[Peer]\nPublicKey=xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
                                                           "AllowedIPs=0.0.0.0/0\nEndpoint=192.0.2.10:51820\nPersistentKeepalive=25")
                                                .toUtf8());
    if (!parsed.config)
        return {};
    auto started = launch(m_tunnel->start(std::move(*parsed.config), {}));
    if (!QTest::qWaitFor([this] { return m_tunnel->protection() || m_tunnel->stage() == Stage::disconnected; }, 10000))
        return {};
    return started;
}

void TestLinuxTunnel::recoveryWakesAStopThatWaits()
{
    // SIGTERM while the service recovers at start-up: its stop waits for
    // the recovery, and must not sit out its whole limit (which systemd
    // would end with SIGKILL).
    auto recovered = launch(m_tunnel->recover());
    auto stopped = launch(m_tunnel->stop(true));
    QTRY_VERIFY_WITH_TIMEOUT(recovered->done, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(stopped->done, 2000);
    QCOMPARE(stopped->code, QString());
}

void TestLinuxTunnel::stopsWaitingForOneStartAllFinish_data()
{
    // SIGTERM's stop keeps the block, the user's lifts it; whichever comes
    // last, the user's disconnect is not refused and the block goes.
    QTest::addColumn<bool>("firstKeeps");
    QTest::newRow("a keeping stop, then the user's") << true;
    QTest::newRow("the user's stop, then a keeping one") << false;
}

void TestLinuxTunnel::stopsWaitingForOneStartAllFinish()
{
    QFETCH(bool, firstKeeps);
    auto started = startInFlight();
    QVERIFY(started);
    QVERIFY(m_tunnel->protection());
    auto first = launch(m_tunnel->stop(firstKeeps));
    auto second = launch(m_tunnel->stop(!firstKeeps));
    QTRY_VERIFY_WITH_TIMEOUT(started->done && first->done && second->done, 10000);
    QCOMPARE(started->code, Code::cancelled);
    QCOMPARE(first->code, QString());
    QCOMPARE(second->code, QString());
    QCOMPARE(m_tunnel->stage(), Stage::disconnected);
    QVERIFY(!m_tunnel->protection());
    QVERIFY(!tableThere());
}

void TestLinuxTunnel::aStopThatCannotLiftProtectionFails()
{
    auto started = startInFlight();
    QVERIFY(started);
    auto kept = launch(m_tunnel->stop(true));
    QTRY_VERIFY_WITH_TIMEOUT(started->done && kept->done, 10000);
    QVERIFY(m_tunnel->protection());

    // The table taken over by another program (one that owns it for as long
    // as it runs): the service cannot remove it.
    const QString table = QStringLiteral("tovra_") + m_tunnel->settings().interfaceName;
    QProcess owner;
    owner.start(QStringLiteral("nft"), {QStringLiteral("-i")});
    QVERIFY(owner.waitForStarted(5000));
    owner.write(QStringLiteral("delete table inet %1; table inet %1 { flags owner; }\n").arg(table).toUtf8());
    QVERIFY(QTest::qWaitFor([&] {
        QByteArray listed;
        sh(QStringLiteral("nft -a list table inet %1").arg(table), &listed);
        return listed.contains("flags owner");
    }, 5000));
    auto refused = launch(m_tunnel->stop(false));
    QTRY_VERIFY_WITH_TIMEOUT(refused->done, 10000);
    QCOMPARE(refused->code, Code::system);
    QVERIFY(m_tunnel->protection());

    // Once the other program is gone, the user's next stop lifts it.
    owner.closeWriteChannel();
    QVERIFY(owner.waitForFinished(5000));
    auto lifted = launch(m_tunnel->stop(false));
    QTRY_VERIFY_WITH_TIMEOUT(lifted->done, 10000);
    QCOMPARE(lifted->code, QString());
    QVERIFY(!m_tunnel->protection());
}

QTEST_GUILESS_MAIN(TestLinuxTunnel)
#include "tst_linuxtunnel.moc"
