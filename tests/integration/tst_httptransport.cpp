/*
 * Runs the HTTP transport over real sockets, through the calls of a ServiceFixture or by
 * Http::send() directly, and judges it by the result and by what the server recorded. One test
 * crosses the request kinds with servers that close unanswered, one feeds prepared answers in
 * pieces, one compares the bytes of two requests, and one lets openssl's own server tell whether
 * the host name was in the TLS handshake. pathOf() and run() belong together: for one kind, the
 * path must be the one that the call in run() requests.
 */
#include "core/apperror.h"
#include "rawhttpserver.h"
#include "servicefixture.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace std::chrono_literals;

// The transport every service request goes through, against real servers:
// a request goes out once, whatever the server does with it.
class TestHttpTransport : public QObject
{
    Q_OBJECT

public:
    // A new entry gets its rows by itself, as the table walks this enum, but needs a case in both
    // pathOf() and run(). Without the one in run() nothing is sent, and the expected count of 1
    // fails.
    enum class Kind { SendCode, VerifyCode, AddDevice, JoinDevice, RemoveDevice, PaymentLink, Config };
    // Makes the names and values readable at run time; QMetaEnum::fromType() does not compile
    // without it.
    Q_ENUM(Kind)
    enum class Server { StandInOverTls, PlainServer };
    Q_ENUM(Server)

    enum class Outcome { Answer, Connection, Format };
    // Answer covers HTTP error statuses too, such as a 500. Connection is for bytes that are not
    // HTTP or end too early, Format for an answer refused by its size.
    Q_ENUM(Outcome)

private Q_SLOTS:
    void sentOnceWhenClosedUnanswered_data();
    void sentOnceWhenClosedUnanswered();
    void answersOverARealSocket_data();
    void answersOverARealSocket();
    void requestOnTheWire();
    void serverToldTheHostName_data();
    void serverToldTheHostName();
};

namespace {

using Kind = TestHttpTransport::Kind;

QString pathOf(Kind kind)
{
    switch (kind) {
    case Kind::SendCode: return QStringLiteral("/api/send-code");
    case Kind::VerifyCode: return QStringLiteral("/api/verify-code");
    case Kind::AddDevice: return QStringLiteral("/api/add-device");
    case Kind::JoinDevice: return QStringLiteral("/api/join-device");
    case Kind::RemoveDevice: return QStringLiteral("/api/remove-device");
    case Kind::PaymentLink: return QStringLiteral("/api/payment-link");
    case Kind::Config: return QStringLiteral("/api/config");
    }
    // Reached only by a value outside the enum. As the switch has no default label, a compiler can
    // warn about an entry without a case.
    return {};
}

// Runs one request of the kind through the product's own caller; the
// outcome does not matter here, only what reached the server.
void run(Kind kind, ServiceFixture &f)
{
    // The arguments only have to get a request sent; the test that uses this looks at the path and
    // the counts.
    switch (kind) {
    case Kind::SendCode: runToEnd(f.api->sendCode(QStringLiteral("user@example.com"))); break;
    case Kind::VerifyCode: runToEnd(f.api->verifyCode(QStringLiteral("user@example.com"), QStringLiteral("123456"))); break;
    case Kind::AddDevice: runToEnd(f.api->addDevice()); break;
    case Kind::JoinDevice: runToEnd(f.api->joinDevice(QStringLiteral("654321"))); break;
    case Kind::RemoveDevice: runToEnd(f.api->removeDevice(QStringLiteral("linux_OTHER"))); break;
    case Kind::PaymentLink: runToEnd(f.api->paymentLink(3, QStringLiteral("card"), 3)); break;
    // The one kind sent by the client object instead of the api object, and the one that may go on
    // to the host document when the default host fails.
    case Kind::Config: runToEnd(f.client->loadConfig()); break;
    }
}

} // namespace

void TestHttpTransport::sentOnceWhenClosedUnanswered_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Server>("server");

    const QMetaEnum kinds = QMetaEnum::fromType<Kind>();
    // Seven kinds with two servers each make 14 rows, named like "SendCode, plain server". The
    // loop counts positions, so value(i) is needed to get from a position to the enum value.
    for (int i = 0; i < kinds.keyCount(); ++i) {
        QTest::addRow("%s, stand-in over TLS", kinds.key(i)) << Kind(kinds.value(i)) << Server::StandInOverTls;
        QTest::addRow("%s, plain server", kinds.key(i)) << Kind(kinds.value(i)) << Server::PlainServer;
    }
}

// A client cannot tell whether a server that closed without a word has already acted on the
// request, so a silent second try could do the same thing twice.
void TestHttpTransport::sentOnceWhenClosedUnanswered()
{
    QFETCH(Kind, kind);
    QFETCH(Server, server);

    // The host document is refused, so a configuration request that falls
    // back ends there and only the default host sees a request. The request
    // fails only after any copy of it has gone out, so the counts are final
    // once it has.
    const QUrl noDocument = refusingUrl();
    if (server == Server::StandInOverTls) {
        DemoService service;
        QVERIFY(startService(service, true));
        // Set before the fixture sends anything, and for this path alone.
        service.setBehaviour(pathOf(kind), DemoBehaviour::closeConnection());
        ServiceFixture f(service.url(), noDocument);
        run(kind, f);
        QCOMPARE(service.requests(pathOf(kind)).size(), 1);
        // Counted over all paths as well: a stray request to another path would pass the check
        // above.
        QCOMPARE(service.requests().size(), 1);
    } else {
        // No setAnswer() here, so the server has no answer to give.
        RawHttpServer plain;
        ServiceFixture f(plain.url(), noDocument);
        run(kind, f);
        // Connections and requests are counted apart, since a second connection that carried no
        // request would not show in the list of requests.
        QCOMPARE(plain.connections(), 1);
        QCOMPARE(plain.requests().size(), 1);
        QVERIFY(plain.requests().constFirst().contains(pathOf(kind).toUtf8()));
    }
}

void TestHttpTransport::answersOverARealSocket_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces"); // written apart, then the server closes
    QTest::addColumn<bool>("closes");
    QTest::addColumn<Outcome>("outcome");
    // Status and body are compared for Answer rows only; the 0 and the empty bytes in the other
    // rows are fillers.
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    // The cuts fall inside a header name, after "Transfer-", and between the data of the first
    // chunk and its line end. Two chunks of 3 bytes, "abc" and "def", must still give the 6 bytes
    // "abcdef".
    QTest::newRow("chunks cut anywhere") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nTransfer-", "Encoding: chunked\r\n\r\n3\r\nabc", "\r\n3\r\ndef\r\n0\r\n\r\n"}
                                         << true << Outcome::Answer << 200 << QByteArray("abcdef");
    // With neither a length nor chunks, the close is what ends the body. The 500 is handed on as
    // an answer with its status, not turned into an error.
    QTest::newRow("body to the close") << QList<QByteArray>{"HTTP/1.0 500 Oops\r\n\r\nall", " of it"} << true << Outcome::Answer << 500
                                       << QByteArray("all of it");
    // Whole by its length: the answer does not wait for the close.
    QTest::newRow("connection left open") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"} << false << Outcome::Answer << 200
                                          << QByteArray("ok");
    QTest::newRow("not HTTP") << QList<QByteArray>{"220 mail.example ESMTP\r\n"} << true << Outcome::Connection << 0 << QByteArray();
    // Ten bytes announced, five delivered: a body cut short must become an error, not a shorter
    // answer.
    QTest::newRow("cut in the body") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234"} << true << Outcome::Connection << 0
                                     << QByteArray();
    // No byte of the body comes and the connection stays open, so the refusal has to follow from
    // the announced length alone.
    QTest::newRow("announced too large") << QList<QByteArray>{"HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\n"} << false << Outcome::Format << 0
                                         << QByteArray();
}

void TestHttpTransport::answersOverARealSocket()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(bool, closes);
    QFETCH(Outcome, outcome);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    RawHttpServer server;
    server.setAnswer(pieces);
    server.setCloseAfterAnswer(closes);
    Http::Request request;
    request.method = "GET";
    request.url = server.url().resolved(QUrl(QStringLiteral("/x")));
    request.limit = 2000ms; // a guard: every row ends by itself well before
    // Must be registered before the send. It also makes the row fail if the warning does not come.
    if (outcome == Outcome::Format)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Answer refused: more than")));

    const auto result = runToEnd(Http::send(nullptr, request, QSslConfiguration::defaultConfiguration()));
    if (outcome == Outcome::Answer) {
        QVERIFY2(result.value, qPrintable(errorText(result.error)));
        QCOMPARE(result.value->status, status);
        QCOMPARE(result.value->body, body);
    } else {
        QCOMPARE(result.appError().kind(), outcome == Outcome::Format ? AppError::Kind::Format : AppError::Kind::Connection);
    }
    // Holds for the failing rows too: neither a garbled nor a cut answer leads to another
    // connection.
    QCOMPARE(server.connections(), 1);
}

void TestHttpTransport::requestOnTheWire()
{
    RawHttpServer server;
    server.setAnswer({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"});
    ServiceFixture f(server.url());

    // The order of these two calls fixes the positions 0 and 1 used below.
    awaitOk(f.api->joinDevice(QStringLiteral("654321")));
    awaitOk(f.api->sendCode(QStringLiteral("a&b@example.com")));
    const QList<QByteArray> requests = server.requests();
    QCOMPARE(requests.size(), 2);

    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
    const QByteArray post = requests.at(0);
    // Compared byte by byte, so the order of the keys and the lack of spaces count. It is 40 bytes
    // long, which makes the expected header "Content-Length: 40".
    const QByteArray body = R"({"device_id":"win_TEST","code":"654321"})";
    QVERIFY2(post.startsWith("POST /api/join-device HTTP/1.1\r\n"), post.constData());
    // count() instead of contains(), so that a header sent twice fails as well.
    for (const QByteArray &line : {host, QByteArray("Connection: close\r\n"), QByteArray("Content-Type: application/json\r\n"),
                                   "Content-Length: " + QByteArray::number(body.size()) + "\r\n"})
        QCOMPARE(post.count(line), 1);
    QVERIFY(post.endsWith("\r\n\r\n" + body));
    // Joining goes out without the token. Header names ignore case, hence toLower(), and the
    // leading line end ties the match to the start of a header.
    QVERIFY(!post.toLower().contains("\r\ntoken:"));

    const QByteArray get = requests.at(1);
    QVERIFY2(get.startsWith("GET /api/send-code?email=a%26b%40example.com&locale=ru_RU HTTP/1.1\r\n"), get.constData());
    QCOMPARE(get.count(host), 1);
    QCOMPARE(get.count("token: " + ServiceFixture::token().toUtf8() + "\r\n"), 1);
    QVERIFY(!get.toLower().contains("content-length"));
    QVERIFY(get.endsWith("\r\n\r\n"));
}

void TestHttpTransport::serverToldTheHostName_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("verified");

    QTest::newRow("by name, at a remembered address") << QStringLiteral("localhost") << true;
    // The control: without a name in the handshake the server shows the
    // certificate no client trusts.
    QTest::newRow("by address") << QStringLiteral("127.0.0.1") << false;
}

void TestHttpTransport::serverToldTheHostName()
{
    QFETCH(QString, host);
    QFETCH(bool, verified);

    // openssl's own server shows the trusted certificate for "localhost"
    // only to a client that names that host in its handshake (SNI), and one
    // of an unknown CA to every other.
    const QString openssl = QStandardPaths::findExecutable(QStringLiteral("openssl"));
    if (openssl.isEmpty())
        QSKIP("openssl is not installed");
    QTemporaryDir dir;
    // The certificates are compiled-in Qt resources, which another process cannot open, so they
    // are copied to real files first.
    for (const char *name : {"server.pem", "server.key", "unknown-server.pem", "unknown-server.key"})
        QVERIFY(QFile::copy(QStringLiteral(":/demo-certs/") + QLatin1String(name), dir.filePath(QLatin1String(name))));
    // Borrowed from an address that refuses connections, so nothing is listening on this port.
    const quint16 port = quint16(refusingUrl().port());
    QProcess server;
    // "-cert" is the certificate shown by default, "-cert2" the one for the name given by
    // "-servername". "-www" makes the server answer with a page, the 200 expected below, and
    // "-naccept 1" ends it after one connection.
    server.start(openssl, {QStringLiteral("s_server"), QStringLiteral("-accept"), QStringLiteral("127.0.0.1:%1").arg(port), QStringLiteral("-naccept"),
                           QStringLiteral("1"), QStringLiteral("-www"), QStringLiteral("-cert"), dir.filePath(QStringLiteral("unknown-server.pem")),
                           QStringLiteral("-key"), dir.filePath(QStringLiteral("unknown-server.key")), QStringLiteral("-cert2"),
                           dir.filePath(QStringLiteral("server.pem")), QStringLiteral("-key2"), dir.filePath(QStringLiteral("server.key")),
                           QStringLiteral("-servername"), QStringLiteral("localhost"), QStringLiteral("-servername_fatal")});
    // Declared after the process, so it runs before that object is destroyed, also when a failed
    // check returns early.
    const auto stop = qScopeGuard([&server] {
        server.kill();
        server.waitForFinished(2000);
    });
    QByteArray output;
    // Readiness is read from the output, because a trial connection would use up the single one
    // the server accepts. The output is gathered over the tries, as the word may arrive in two
    // parts.
    QTRY_VERIFY_WITH_TIMEOUT((output += server.readAllStandardOutput()).contains("ACCEPT"), 5000);

    Http::Request request;
    request.method = "GET";
    request.url = QUrl(QStringLiteral("https://%1:%2/").arg(host).arg(port));
    request.limit = 5000ms; // a guard only
    Http::Routing routing;
    // The lookup finds no address, and says so from the event loop rather than inside the call.
    // That leaves the remembered address as the one way to reach "localhost".
    routing.lookup = [](const QString &, QObject *receiver, std::function<void(QList<QHostAddress>)> done) {
        QTimer::singleShot(0, receiver, [done] { done({}); });
    };
    routing.remembered = [port](const QString &) { return QStringList{QStringLiteral("127.0.0.1:%1").arg(port)}; };
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    // Added to the default authorities, so that the certificate for "localhost" can be verified at
    // all.
    ssl.addCaCertificates(DemoCertificates::testCa());

    const auto result = runToEnd(Http::send(nullptr, request, ssl, routing));
    if (verified) {
        QVERIFY2(result.value, qPrintable(errorText(result.error)));
        QCOMPARE(result.value->status, 200);
    } else {
        // Shows that the other row succeeds because of the name: same server, same port, same
        // authorities.
        QCOMPARE(result.appError().kind(), AppError::Kind::Certificate);
    }
}

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_httptransport.moc"
