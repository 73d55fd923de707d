#include "core/apperror.h"
#include "rawhttpserver.h"
#include "servicefixture.h"

#include <QTest>

using namespace std::chrono_literals;

// The transport every service request goes through, against real servers:
// a request goes out once, whatever the server does with it.
class TestHttpTransport : public QObject
{
    Q_OBJECT

public:
    enum class Kind { SendCode, VerifyCode, AddDevice, JoinDevice, RemoveDevice, PaymentLink, Config };
    Q_ENUM(Kind)
    enum class Server { StandInOverTls, PlainServer };
    Q_ENUM(Server)

private Q_SLOTS:
    void sentOnceWhenClosedUnanswered_data();
    void sentOnceWhenClosedUnanswered();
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
    return {};
}

// Runs one request of the kind through the product's own caller; the
// outcome does not matter here, only what reached the server.
void run(Kind kind, ServiceFixture &f)
{
    switch (kind) {
    case Kind::SendCode: runToEnd(f.api->sendCode(QStringLiteral("user@example.com"))); break;
    case Kind::VerifyCode: runToEnd(f.api->verifyCode(QStringLiteral("user@example.com"), QStringLiteral("123456"))); break;
    case Kind::AddDevice: runToEnd(f.api->addDevice()); break;
    case Kind::JoinDevice: runToEnd(f.api->joinDevice(QStringLiteral("654321"))); break;
    case Kind::RemoveDevice: runToEnd(f.api->removeDevice(QStringLiteral("linux_OTHER"))); break;
    case Kind::PaymentLink: runToEnd(f.api->paymentLink(3, QStringLiteral("card"), 3)); break;
    case Kind::Config: runToEnd(f.client->loadConfig()); break;
    }
}

} // namespace

void TestHttpTransport::sentOnceWhenClosedUnanswered_data()
{
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<Server>("server");

    const QMetaEnum kinds = QMetaEnum::fromType<Kind>();
    for (int i = 0; i < kinds.keyCount(); ++i) {
        QTest::addRow("%s, stand-in over TLS", kinds.key(i)) << Kind(kinds.value(i)) << Server::StandInOverTls;
        QTest::addRow("%s, plain server", kinds.key(i)) << Kind(kinds.value(i)) << Server::PlainServer;
    }
}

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
        service.setBehaviour(pathOf(kind), DemoBehaviour::closeConnection());
        ServiceFixture f(service.url(), noDocument);
        run(kind, f);
        QCOMPARE(service.requests(pathOf(kind)).size(), 1);
        QCOMPARE(service.requests().size(), 1);
    } else {
        RawHttpServer plain;
        ServiceFixture f(plain.url(), noDocument);
        run(kind, f);
        QCOMPARE(plain.connections(), 1);
        QCOMPARE(plain.requests().size(), 1);
        QVERIFY(plain.requests().constFirst().contains(pathOf(kind).toUtf8()));
    }
}

QTEST_GUILESS_MAIN(TestHttpTransport)
#include "tst_httptransport.moc"
