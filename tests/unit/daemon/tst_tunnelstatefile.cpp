/*
 * Checks how a tunnel's state file is read back and what recovery does with it. Two table-driven
 * tests pass text through TunnelStateFile::parse for the interface tovra and compare the whole
 * resulting object. The third writes a state file that names a live process, runs
 * LinuxTunnel::removeLeftovers and reads from /proc whether that process was signalled. It needs
 * initTestCase to have moved the test into its own network namespace first, and is skipped with
 * the reason in m_isolated otherwise.
 */
#include "linuxtunnel.h"
#include "protocol/tunnelprotocol.h"
#include "tunnelstatefile.h"

#include <QCoroTask>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sched.h>
#include <unistd.h>

namespace {

// Text that is not a JSON object comes out as an empty object, the same as "{}", so a typing error
// in a row does not show here.
QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QByteArray allowList(int count)
{
    QByteArrayList entries;
    for (int i = 0; i < count; ++i)
        entries << "\"198.51.100." + QByteArray::number(i + 1) + ":443\"";
    return '[' + entries.join(',') + ']';
}

// Whether a signal reached the process: it is gone or ending, or one is
// pending. An untouched one sleeps (the shell waits for its child).
bool signalled(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    // No status file means the process has ended and been reaped.
    if (!status.open(QIODevice::ReadOnly))
        return true;
    // Without a State line this stays false, and the process then counts as signalled.
    bool sleeping = false;
    bool pending = false;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("State:"))
            sleeping = line.mid(6).trimmed().startsWith('S');
        else if (line.startsWith("SigPnd:") || line.startsWith("ShdPnd:"))
            pending = pending || line.mid(7).trimmed().toULongLong(nullptr, 16) != 0;
    }
    // An ended child that is not yet reaped is a zombie, state Z, and so counts as signalled. A
    // signal still pending counts even while the state reads S.
    return !sleeping || pending;
}

} // namespace

// The state file tells the next start what a crashed run left behind, and
// that start acts on it: it stops a leftover process, restores DNS, keeps
// endpoints reachable and puts an address into the next configuration. What
// the service writes must come back whole; anything else in the file must
// not reach those steps.
class TestTunnelStateFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void writtenStateReadsBack_data();
    void writtenStateReadsBack();
    void damagedEntriesAreLeftOut_data();
    void damagedEntriesAreLeftOut();
    void leftoverProcessIsStoppedOnlyWhenItIsTheServicesOwn_data();
    void leftoverProcessIsStoppedOnlyWhenItIsTheServicesOwn();

private:
    QString m_isolated; // why the recovery test cannot run, or empty
};

// Qt Test calls this once before the first test. A failure here is recorded, not reported, so the
// two parsing tests still run without root. Processes started after unshare inherit the new
// namespace.
void TestTunnelStateFile::initTestCase()
{
    // Recovery deletes rules and routes: it runs in a network namespace of
    // this process's own.
    if (::geteuid() != 0)
        m_isolated = QStringLiteral("needs root (a network namespace of its own)");
    else if (::unshare(CLONE_NEWNET) != 0)
        m_isolated = QStringLiteral("cannot make a network namespace");
}

// Each row is a complete state. Most leave some keys out, which also checks that parse adds no
// defaults for them.
void TestTunnelStateFile::writtenStateReadsBack_data()
{
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("kernel, resolved, endpoint, allowed")
        << QByteArray(R"({"allow":["198.51.100.80:443","[2001:db8::80]:443"],"dns":"resolved","dnsIndex":7,)"
                      R"("endpoint":{"address":"192.0.2.10","name":"vpn.tovra.test"},"interface":"tovra","kind":"kernel","protection":true})");
    QTest::newRow("userspace wireguard-go, file")
        << QByteArray(R"({"allow":[],"dns":"file","interface":"tovra","kind":"userspace","pid":"4321","program":"wireguard-go","protection":true})");
    // The pid is the largest signed 32-bit number, so the upper end of the range must be accepted.
    QTest::newRow("userspace amneziawg-go, resolvconf")
        << QByteArray(R"({"dns":"resolvconf","interface":"tovra","kind":"userspace","pid":"2147483647","program":"amneziawg-go"})");
    // Index 0 is a value to keep and must not be treated as a missing one.
    QTest::newRow("resolved on a link already gone") << QByteArray(R"({"dns":"resolved","dnsIndex":0,"interface":"tovra"})");
    // A null endpoint has to come back as null, which the comparison tells apart from no endpoint
    // key.
    QTest::newRow("the block alone after a crash") << QByteArray(R"({"allow":["198.51.100.80:443"],"endpoint":null,"protection":true})");
    QTest::newRow("IPv6 endpoint, protection lifted")
        << QByteArray(R"({"endpoint":{"address":"2001:db8::10","name":"v6.tovra.test"},"protection":false})");
    QTest::newRow("a looked-up link-local address with its scope")
        << QByteArray(R"({"endpoint":{"address":"fe80::1%eth0","name":"vpn.tovra.test"},"protection":true})");
    // Exactly maxAllow entries must survive; the damaged rows go three beyond it.
    QTest::newRow("the most allowed endpoints") << QByteArray(R"({"allow":)" + allowList(TunnelProtocol::maxAllow) + '}');
}

void TestTunnelStateFile::writtenStateReadsBack()
{
    QFETCH(QByteArray, written);
    const QJsonObject state = object(written);
    // An empty object would compare equal to an empty parse result, so a mistyped row would pass
    // without testing anything.
    QVERIFY(!state.isEmpty());
    QCOMPARE(TunnelStateFile::parse(TunnelStateFile::text(state), QStringLiteral("tovra")), state);
}

void TestTunnelStateFile::damagedEntriesAreLeftOut_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("kept");
    QTest::newRow("another service's interface") << QByteArray(R"({"interface":"tovra2","protection":true})") << QByteArray(R"({"protection":true})");
    QTest::newRow("a program the service never starts")
        << QByteArray(R"({"kind":"userspace","pid":"4321","program":"sh"})") << QByteArray(R"({"kind":"userspace","pid":"4321"})");
    QTest::newRow("the program as a path") << QByteArray(R"({"program":"/usr/bin/wireguard-go"})") << QByteArray("{}");
    // Only plain decimal text counts as a pid. To kill(), 0 and negative numbers mean process
    // groups, and 4294967298 cut to 32 bits would become process 2. The last value has no quotes,
    // so it is a JSON number and is dropped for its type.
    for (const char *pid : {R"("1")", R"("0")", R"("-5")", R"(" 4321")", R"("4321\n")", R"("04321")", R"("+4321")",
                            R"("4294967298")", R"("[4321")", "4321"})
        QTest::addRow("pid %s", pid) << QByteArray(R"({"pid":)") + pid + '}' << QByteArray("{}");
    QTest::newRow("unknown kind") << QByteArray(R"({"kind":"bpf"})") << QByteArray("{}");
    QTest::newRow("unknown DNS method") << QByteArray(R"({"dns":"resolvectl revert"})") << QByteArray("{}");
    // 2147483648 is one more than a signed 32-bit index can hold. The DNS method stays although
    // its index goes.
    for (const char *index : {"-2", "1.5", R"("7")", "2147483648", "null"})
        QTest::addRow("dnsIndex %s", index) << QByteArray(R"({"dns":"resolved","dnsIndex":)") + index + '}' << QByteArray(R"({"dns":"resolved"})");
    QTest::newRow("protection as text") << QByteArray(R"({"protection":"true"})") << QByteArray("{}");
    QTest::newRow("allow not a list") << QByteArray(R"({"allow":"198.51.100.80:443"})") << QByteArray("{}");
    // Three of the seven entries go: "x", 5 and the unspecified address 0.0.0.0. The padded port,
    // the upper-case address and the trailing newline are rewritten to the normal form, and the
    // order is kept.
    QTest::newRow("allow entries that are not endpoints, the others as the service writes them")
        << QByteArray(R"({"allow":["x",5,"198.51.100.80:0443","[2001:DB8::80]:443","198.51.100.81:443\n","0.0.0.0:443","198.51.100.82:443"]})")
        << QByteArray(R"({"allow":["198.51.100.80:443","[2001:db8::80]:443","198.51.100.81:443","198.51.100.82:443"]})");
    // A list that is too long is cut to its first maxAllow entries, not refused as a whole.
    QTest::newRow("more allowed than a start may have")
        << QByteArray(R"({"allow":)" + allowList(TunnelProtocol::maxAllow + 3) + '}')
        << QByteArray(R"({"allow":)" + allowList(TunnelProtocol::maxAllow) + '}');
    // The address stands in for the name in the next start's Endpoint line.
    for (const char *address : {R"("192.0.2.10\n")", R"(" 192.0.2.10")", R"("192.0.2.10\u0000x")", R"("vpn.tovra.test")",
                                R"("192.0.2.010")", R"("fe80::1%eth 0")", R"("fe80::1%eth0
")", "3221225994", "null"})
        QTest::addRow("endpoint address %s", address)
            << QByteArray(R"({"endpoint":{"address":)") + address + R"(,"name":"vpn.tovra.test"},"protection":true})" << QByteArray(R"({"protection":true})");
    for (const char *name : {R"("192.0.2.10")", R"("vpn.\u0000tovra.test")", R"("vpn tovra")", R"("vpn.tovra.test\n")", R"("")", "7"})
        QTest::addRow("endpoint name %s", name)
            << QByteArray(R"({"endpoint":{"address":"192.0.2.10","name":)") + name + "}}" << QByteArray("{}");
    QTest::newRow("endpoint without a name") << QByteArray(R"({"endpoint":{"address":"192.0.2.10"}})") << QByteArray("{}");
    // An extra key inside the endpoint drops the whole endpoint, unlike an unknown key at the top
    // level, which goes alone.
    QTest::newRow("endpoint with more") << QByteArray(R"({"endpoint":{"address":"192.0.2.10","name":"vpn.tovra.test","port":1}})")
                                        << QByteArray("{}");
    QTest::newRow("keys the service never writes") << QByteArray(R"({"PostUp":"x","protection":true,"resolv":"/etc/passwd"})")
                                                   << QByteArray(R"({"protection":true})");
    QTest::newRow("not JSON") << QByteArray("protection=true") << QByteArray("{}");
    // The protection entry is complete before the cut, yet nothing is kept because the document as
    // a whole does not parse.
    QTest::newRow("cut short") << QByteArray(R"({"protection":true,"allow":["198.51.1)") << QByteArray("{}");
    QTest::newRow("an array") << QByteArray(R"([{"protection":true}])") << QByteArray("{}");
}

void TestTunnelStateFile::damagedEntriesAreLeftOut()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, kept);
    QCOMPARE(TunnelStateFile::parse(file, QStringLiteral("tovra")), object(kept));
}

// In the second row file and process agree, but sh is not a program the service starts. In the
// third the file names an accepted program, but the process is a different one.
void TestTunnelStateFile::leftoverProcessIsStoppedOnlyWhenItIsTheServicesOwn_data()
{
    QTest::addColumn<QString>("executable"); // the leftover's program name
    QTest::addColumn<QString>("named");      // what the state file says it is
    QTest::addColumn<bool>("stopped");
    QTest::newRow("the service's own") << "wireguard-go" << "wireguard-go" << true;
    QTest::newRow("another program, named in the file") << "sh" << "sh" << false;
    QTest::newRow("another program than the file names") << "sh" << "wireguard-go" << false;
}

void TestTunnelStateFile::leftoverProcessIsStoppedOnlyWhenItIsTheServicesOwn()
{
    QFETCH(QString, executable);
    QFETCH(QString, named);
    QFETCH(bool, stopped);
    if (!m_isolated.isEmpty())
        QSKIP(qPrintable(m_isolated));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    LinuxTunnel::Settings settings;
    // The pid keeps parallel runs apart, and the name stays within the 15 characters Linux allows
    // for an interface.
    settings.interfaceName = QStringLiteral("tvs%1").arg(::getpid());
    settings.runtimeDir = dir.filePath(QStringLiteral("run"));
    // Recovery also restores DNS, so the resolver file must lie in the temporary directory and not
    // be the system's own.
    settings.resolvConf = dir.filePath(QStringLiteral("resolv.conf"));
    settings.dnsMethod = QStringLiteral("file");

    // A shell under the leftover's program name, with the interface on its
    // command line as a leftover userspace tunnel has it, waiting on its
    // input (a builtin: no child of its own).
    const QString program = dir.filePath(executable);
    QVERIFY(QFile::copy(QStringLiteral("/bin/sh"), program));
    QProcess leftover;
    // After -c and its script, the next argument only sets the shell's $0, so the interface name
    // is visible on the command line without changing what runs. The input pipe stays open, which
    // keeps read waiting.
    leftover.start(program, {QStringLiteral("-c"), QStringLiteral("read line"), settings.interfaceName});
    QVERIFY(leftover.waitForStarted());
    const qint64 pid = leftover.processId();
    QVERIFY(QDir().mkpath(settings.runtimeDir));
    QFile state(settings.runtimeDir + QStringLiteral("/state-") + settings.interfaceName + QStringLiteral(".json"));
    QVERIFY(state.open(QIODevice::WriteOnly));
    // The pid is written as text because parse drops a number.
    state.write(QJsonDocument(QJsonObject{{QStringLiteral("interface"), settings.interfaceName}, {QStringLiteral("kind"), QStringLiteral("userspace")},
                                          {QStringLiteral("pid"), QString::number(pid)}, {QStringLiteral("program"), named}})
                    .toJson(QJsonDocument::Compact));
    // Closing flushes the content to disk before removeLeftovers reads it.
    state.close();

    LinuxTunnel tunnel(settings);
    QCoro::waitFor(tunnel.removeLeftovers());
    // The signal, if any, was sent before removeLeftovers finished.
    QCOMPARE(signalled(pid), stopped);
    // The event loop in waitFor may already have noticed the exit. waitForFinished returns false
    // for a process that is no longer running, so the state is checked first.
    if (stopped)
        QVERIFY(leftover.state() == QProcess::NotRunning || leftover.waitForFinished(10000));
    // Ends the shell in the rows where recovery rightly left it alone.
    leftover.kill();
    leftover.waitForFinished();
    // The file goes in every row, also when the process it names was not stopped.
    QVERIFY(!state.exists());
}

QTEST_GUILESS_MAIN(TestTunnelStateFile)
#include "tst_tunnelstatefile.moc"
