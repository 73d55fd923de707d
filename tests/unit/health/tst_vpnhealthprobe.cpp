#include "connection/vpnhealthprobe.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <memory>

using namespace std::chrono_literals;

// One datagram the local DNS stand-in sends back.
struct Reply {
    enum Source { Server, OtherPort, OtherAddress };
    // The defaults describe a valid answer, so a test row changes only the field it is about.
    Source source = Server;
    bool rightId = true;
    bool isResponse = true;
    // Goes into the low four bits of the fourth header byte, so it must stay within 0 to 15.
    quint8 rcode = 0;
    int length = -1; // cut to this many bytes; -1 keeps the whole answer
};
Q_DECLARE_METATYPE(Reply)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QHostAddress serverAddress(QStringLiteral("127.0.0.1"));
const QHostAddress otherAddress(QStringLiteral("127.0.0.2"));

// Editing a copy of the query keeps its identifier and question in place. The query must have at
// least four bytes, since bytes 1 to 3 are written by index.
QByteArray answerTo(const QByteArray &query, const Reply &reply)
{
    QByteArray answer = query;
    // XOR with a value other than zero always changes the byte, whatever identifier the probe
    // chose: 0x00 becomes 0x5a.
    if (!reply.rightId)
        answer[1] = char(quint8(answer[1]) ^ 0x5a);
    // 0x80 is the response bit and 0x01 recursion desired, so this byte is 0x81 for an answer and
    // 0x01 for something that still looks like a query.
    answer[2] = char((reply.isResponse ? 0x80 : 0x00) | 0x01);
    // 0x80 says recursion is available; code 5 gives 0x85.
    answer[3] = char(0x80 | reply.rcode);
    // Cutting comes last, after the flag bytes are written. Of a 17-byte query, 12 bytes leave
    // just the header and 11 fall one short of it.
    if (reply.length >= 0)
        answer.truncate(reply.length);
    return answer;
}

// A DNS server on 127.0.0.1 at an ephemeral port that stands in for port
// 53, and two impostors: the same address at another port, and another
// address at the same port. The server answers each query with `replies`.
struct DnsStandIn {
    QUdpSocket server;
    QUdpSocket otherPort;
    QUdpSocket otherHost;
    QList<Reply> replies;
    QList<QNetworkDatagram> queries;

    // Returns false when a bind fails, for instance because the port the server got is taken on
    // the other address. The handler captures this object, which must stay in place while the
    // sockets live.
    bool listen()
    {
        // The server binds first, because the impostor on the other address needs the port number
        // the system gave it.
        if (!server.bind(serverAddress, 0) || !otherPort.bind(serverAddress, 0)
            || !otherHost.bind(otherAddress, server.localPort()))
            return false;
        QObject::connect(&server, &QUdpSocket::readyRead, &server, [this] {
            // Every waiting datagram is read in one go, since one readyRead may stand for several.
            while (server.hasPendingDatagrams()) {
                const QNetworkDatagram query = server.receiveDatagram();
                queries << query;
                // Replies leave in list order, and an empty list means silence.
                for (const Reply &reply : std::as_const(replies)) {
                    // All three sockets write to the querier's own address and port, so an
                    // impostor's datagram differs only in where it comes from.
                    QUdpSocket &from = reply.source == Reply::Server ? server
                        : reply.source == Reply::OtherPort ? otherPort : otherHost;
                    from.writeDatagram(answerTo(query.data(), reply), query.senderAddress(), quint16(query.senderPort()));
                }
            }
        });
        return true;
    }

    // Call after listen(), as the port is 0 before that. Only dnsPort is replaced; the server
    // address goes to the probe separately.
    ProbeTargets targets() const
    {
        ProbeTargets targets;
        targets.dnsPort = server.localPort();
        return targets;
    }
};

} // namespace

class TestVpnHealthProbe : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dnsJudgesAnswers_data();
    void dnsJudgesAnswers();
    void dnsSendsRootNsQuery();
    void dnsRefusesAnythingButIpv4_data();
    void dnsRefusesAnythingButIpv4();
    void tcp_data();
    void tcp();
    void tcpSendsNothing();
};

void TestVpnHealthProbe::dnsJudgesAnswers_data()
{
    QTest::addColumn<QList<Reply>>("replies");
    QTest::addColumn<bool>("healthy");

    const Reply right;
    Reply fromOtherPort;
    fromOtherPort.source = Reply::OtherPort;
    Reply fromOtherAddress;
    fromOtherAddress.source = Reply::OtherAddress;
    Reply wrongId;
    wrongId.rightId = false;
    Reply query;
    query.isResponse = false;
    Reply serverFailure;
    serverFailure.rcode = 2;
    Reply refused;
    refused.rcode = 5;
    Reply headerOnly;
    headerOnly.length = 12;
    Reply short11;
    short11.length = 11;

    QTest::newRow("right answer") << QList<Reply>{right} << true;
    // This row and the next carry the DNS codes for server failure and refusal, yet expect
    // healthy: it is the answer that counts, not its success.
    QTest::newRow("server failure code") << QList<Reply>{serverFailure} << true;
    QTest::newRow("refused code") << QList<Reply>{refused} << true;
    QTest::newRow("bare header") << QList<Reply>{headerOnly} << true;
    QTest::newRow("no answer") << QList<Reply>{} << false;
    QTest::newRow("from another port") << QList<Reply>{fromOtherPort} << false;
    QTest::newRow("from another address") << QList<Reply>{fromOtherAddress} << false;
    QTest::newRow("wrong identifier") << QList<Reply>{wrongId} << false;
    QTest::newRow("not a response") << QList<Reply>{query} << false;
    QTest::newRow("shorter than a header") << QList<Reply>{short11} << false;
    // The rows with noise first require the probe to pass over a datagram it rejects and go on
    // waiting, rather than fail on it.
    QTest::newRow("another port, then the server") << QList<Reply>{fromOtherPort, right} << true;
    QTest::newRow("another address, then the server") << QList<Reply>{fromOtherAddress, right} << true;
    QTest::newRow("every kind of noise, then the server")
        << QList<Reply>{wrongId, query, short11, fromOtherPort, fromOtherAddress, right} << true;
}

void TestVpnHealthProbe::dnsJudgesAnswers()
{
    QFETCH(QList<Reply>, replies);
    QFETCH(bool, healthy);

    DnsStandIn dns;
    QVERIFY(dns.listen());
    dns.replies = replies;

    // Answers come at once; only a probe that must give up waits its limit.
    const auto limit = healthy ? 5000ms : 200ms;
    const bool result = QCoro::waitFor(VpnHealthProbe::dns(QStringLiteral("127.0.0.1"), dns.targets(), limit));

    QCOMPARE(result, healthy);
    // One query per probe, even when nothing usable comes back, so the probe does not ask again
    // while it waits.
    QCOMPARE(dns.queries.size(), 1);
}

void TestVpnHealthProbe::dnsSendsRootNsQuery()
{
    DnsStandIn dns;
    QVERIFY(dns.listen());
    dns.replies = {Reply()};

    // The spaces around the address must be accepted and trimmed.
    QVERIFY(QCoro::waitFor(VpnHealthProbe::dns(QStringLiteral(" 127.0.0.1 "), dns.targets(), 5000ms)));
    QVERIFY(QCoro::waitFor(VpnHealthProbe::dns(QStringLiteral("127.0.0.1"), dns.targets(), 5000ms)));

    QCOMPARE(dns.queries.size(), 2);
    for (const QNetworkDatagram &query : std::as_const(dns.queries)) {
        // Identifier, then RD only, one question: the root, NS, IN.
        static const char rest[] = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 1};
        // 12 header bytes, 1 for the root name, 2 for the type and 2 for the class make 17. The
        // comparison below skips the 2 identifier bytes and covers the other 15.
        QCOMPARE(query.data().size(), 17);
        QCOMPARE(query.data().mid(2), QByteArray(rest, sizeof rest));
    }
    // Each probe has a socket of its own.
    QVERIFY(dns.queries[0].senderPort() != dns.queries[1].senderPort());
}

void TestVpnHealthProbe::dnsRefusesAnythingButIpv4_data()
{
    QTest::addColumn<std::optional<QString>>("server");

    // No value at all and a value holding an empty string are separate cases.
    QTest::newRow("none") << std::optional<QString>();
    QTest::newRow("empty") << std::optional<QString>(QString());
    QTest::newRow("host name") << std::optional<QString>(QStringLiteral("localhost"));
    QTest::newRow("IPv6") << std::optional<QString>(QStringLiteral("::1"));
    QTest::newRow("IPv4-mapped IPv6") << std::optional<QString>(QStringLiteral("::ffff:127.0.0.1"));
    QTest::newRow("short form") << std::optional<QString>(QStringLiteral("127.1"));
    QTest::newRow("hexadecimal") << std::optional<QString>(QStringLiteral("0x7f.0.0.1"));
    QTest::newRow("leading zero") << std::optional<QString>(QStringLiteral("0127.0.0.1"));
    QTest::newRow("part above 255") << std::optional<QString>(QStringLiteral("127.0.0.256"));
    QTest::newRow("five parts") << std::optional<QString>(QStringLiteral("127.0.0.1.1"));
    QTest::newRow("with a port") << std::optional<QString>(QStringLiteral("127.0.0.1:53"));
    QTest::newRow("two servers") << std::optional<QString>(QStringLiteral("127.0.0.1, 127.0.0.2"));
}

void TestVpnHealthProbe::dnsRefusesAnythingButIpv4()
{
    QFETCH(std::optional<QString>, server);

    DnsStandIn dns;
    QVERIFY(dns.listen());
    dns.replies = {Reply()};

    auto probe = VpnHealthProbe::dns(server, dns.targets(), 5000ms);
    QVERIFY(probe.isReady()); // no wait at all
    QVERIFY(!QCoro::waitFor(std::move(probe)));
    // Gives a stray datagram time to arrive and be recorded before the checks that there was none.
    QTest::qWait(50);
    QVERIFY(!dns.server.hasPendingDatagrams());
    QVERIFY(dns.queries.isEmpty());
}

void TestVpnHealthProbe::tcp_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("reachable");

    QTest::newRow("listening server") << QStringLiteral("listening") << true;
    QTest::newRow("closed port") << QStringLiteral("closed") << false;
    QTest::newRow("silent server") << QStringLiteral("silent") << false;
}

void TestVpnHealthProbe::tcp()
{
    QFETCH(QString, target);
    QFETCH(bool, reachable);

    const bool silent = target == QLatin1String("silent");
    QTcpServer server;
    // A server that accepts nothing and has room for one waiting connection
    // drops every later handshake without an answer.
    QTcpSocket filler;
    // The backlog is handed over when listening starts, so it has to be set before listen().
    if (silent)
        server.setListenBacklogSize(0);
    QVERIFY(server.listen(serverAddress, 0));
    if (silent) {
        // Without the pause the server would accept the filler and free the one waiting place for
        // the probe.
        server.pauseAccepting();
        filler.connectToHost(serverAddress, server.serverPort());
        // The filler must hold that place before the probe starts.
        QTRY_COMPARE(filler.state(), QAbstractSocket::ConnectedState);
    }
    ProbeTargets targets;
    targets.tcpAddress = serverAddress;
    // Read before close(), after which the server no longer reports a port.
    targets.tcpPort = server.serverPort();
    if (target == QLatin1String("closed"))
        server.close();

    // The silent case always uses up its limit, so that is kept short, and the check for 250 ms
    // leaves some slack. For the others 5000 ms is far above the 2500 ms allowed below, so a probe
    // that ran into the limit would fail.
    const auto limit = silent ? 300ms : 5000ms;
    QElapsedTimer elapsed;
    elapsed.start();
    QCOMPARE(QCoro::waitFor(VpnHealthProbe::tcp(targets, limit)), reachable);
    // A refusal ends the probe at once; only silence runs into the limit.
    if (silent)
        QVERIFY(elapsed.elapsed() >= 250);
    else
        QVERIFY(elapsed.elapsed() < 2500);
}

void TestVpnHealthProbe::tcpSendsNothing()
{
    QTcpServer server;
    QVERIFY(server.listen(serverAddress, 0));
    ProbeTargets targets;
    targets.tcpAddress = serverAddress;
    targets.tcpPort = server.serverPort();

    QVERIFY(QCoro::waitFor(VpnHealthProbe::tcp(targets, 5000ms)));

    QTRY_VERIFY(server.hasPendingConnections());
    // The server would delete this socket only with itself; taking it over here frees it earlier,
    // while the server still exists.
    std::unique_ptr<QTcpSocket> peer(server.nextPendingConnection());
    // Waiting for the probe's side to close comes before the read, so anything it sent would have
    // arrived and an empty result is final.
    QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(peer->readAll(), QByteArray());
}

// Supplies the QCoreApplication whose event loop the sockets and coroutines need, without a GUI.
QTEST_GUILESS_MAIN(TestVpnHealthProbe)
#include "tst_vpnhealthprobe.moc"
