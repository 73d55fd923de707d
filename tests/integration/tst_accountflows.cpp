/*
 * Runs account operations end to end against a DemoService that each test starts for itself. Every
 * ServiceFixture acts as one device, so two fixtures on one service are two devices of its account
 * model. The service holds the truth: a client's AppState shows a change only after the next
 * loadConfig(). Steps build on each other within a test, so their order matters.
 */
#include "servicefixture.h"

#include <QTest>

// Whole account flows through the client and the stand-in's account model:
// linking a device by code, e-mail sign-in, removal and payment.
class TestAccountFlows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void linkByCodeAndRemove();
    void signInByEmail();
    void payment();
};

namespace {

// Keeps the order of the configuration, which the tests rely on when they compare whole lists or
// take the last entry.
QStringList deviceIds(const AppState &state)
{
    QStringList ids;
    for (const LinkedDevice &device : state.config().devices())
        ids.append(device.deviceId);
    return ids;
}

} // namespace

void TestAccountFlows::linkByCodeAndRemove()
{
    DemoService service;
    QVERIFY(startService(service));
    ServiceFixture first(service.url(), QUrl(), QStringLiteral("win_FIRST"));
    ServiceFixture second(service.url(), QUrl(), QStringLiteral("win_SECOND"));

    awaitOk(first.client->loadConfig());
    QCOMPARE(deviceIds(*first.state), QStringList{QStringLiteral("win_FIRST")});

    const auto code = AccountApi::addedDeviceCode(awaitOk(first.api->addDevice()));
    QVERIFY(code && code->size() == 6);
    // An unknown code changes nothing: the next line can still use the real one, even with a space
    // before it.
    QCOMPARE(awaitOk(second.api->joinDevice(QStringLiteral("000000"))).status, 404);
    QCOMPARE(awaitOk(second.api->joinDevice(QStringLiteral(" ") + *code)).status, 200);

    awaitOk(first.client->loadConfig());
    awaitOk(second.client->loadConfig());
    const QStringList both{QStringLiteral("win_FIRST"), QStringLiteral("win_SECOND")};
    QCOMPARE(deviceIds(*first.state), both);
    QCOMPARE(deviceIds(*second.state), both);
    // The joined device now shares the first one's subscription, so both report the same end date.
    QCOMPARE(second.state->config().paidUntil(), first.state->config().paidUntil());

    QCOMPARE(awaitOk(first.api->removeDevice(QStringLiteral("win_SECOND"))).status, 200);
    // Removing is not repeatable: the id is gone after the first call, so the second finds
    // nothing.
    QCOMPARE(awaitOk(first.api->removeDevice(QStringLiteral("win_SECOND"))).status, 404);
    awaitOk(first.client->loadConfig());
    awaitOk(second.client->loadConfig());
    QCOMPARE(deviceIds(*first.state), QStringList{QStringLiteral("win_FIRST")});
    QCOMPARE(deviceIds(*second.state), QStringList{QStringLiteral("win_SECOND")});
    // The removed device's subscription was reset.
    const auto paidUntil = QDateTime::fromString(*second.state->config().paidUntil(), Qt::ISODate);
    QVERIFY(paidUntil < QDateTime::currentDateTimeUtc());
}

void TestAccountFlows::signInByEmail()
{
    DemoService service;
    QVERIFY(startService(service));
    ServiceFixture f(service.url());
    const QString email = QStringLiteral(" Demo@Tovra.example ");

    // A refusal is a value of false, distinct from an empty optional, and it leaves one notice.
    QCOMPARE(awaitOk(f.api->sendCode(QStringLiteral("nobody@tovra.example"))), std::optional<bool>(false));
    QCOMPARE(f.notices.size(), 1);
    QCOMPARE(awaitOk(f.api->sendCode(email)), std::optional<bool>(true));
    // A wrong code does not use up the mailed one, which still works on the next line.
    QCOMPARE(awaitOk(f.api->verifyCode(email, QStringLiteral("000000"))), std::optional<bool>(false));
    QCOMPARE(awaitOk(f.api->verifyCode(email, service.accounts().emailCode())), std::optional<bool>(true));

    awaitOk(f.client->loadConfig());
    const QStringList devices = deviceIds(*f.state);
    // Two devices were there before; this one is appended and makes three.
    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices.constLast(), QStringLiteral("win_TEST"));

    // The subscription is full now: a fourth device is refused.
    ServiceFixture other(service.url(), QUrl(), QStringLiteral("win_OTHER"));
    // Mailing the code still works; the refusal comes at verification, although the code is right.
    QCOMPARE(awaitOk(other.api->sendCode(email)), std::optional<bool>(true));
    QCOMPARE(awaitOk(other.api->verifyCode(email, service.accounts().emailCode())), std::optional<bool>(false));
}

void TestAccountFlows::payment()
{
    DemoService service;
    QVERIFY(startService(service));
    ServiceFixture f(service.url());
    awaitOk(f.client->loadConfig());
    const auto before = QDateTime::fromString(*f.state->config().paidUntil(), Qt::ISODate);
    QCOMPARE(f.state->config().deviceLimit(), std::optional<int>(3));

    QVERIFY(!awaitOk(f.api->paymentLink(19, QStringLiteral("card"), 5)));
    QVERIFY(!awaitOk(f.api->paymentLink(6, QStringLiteral("barter"), 5)));
    const auto link = awaitOk(f.api->paymentLink(6, QStringLiteral("card"), 5));
    QVERIFY(link);

    // The user pays in the browser.
    Http::Request page;
    page.method = "GET";
    page.url = QUrl(*link);
    QCOMPARE(awaitOk(f.client->send(page)).status, 200);
    // setPath() replaces only the path, so any query of the link goes along to the completion
    // request.
    page.url.setPath(QStringLiteral("/pay/complete"));
    QCOMPARE(awaitOk(f.client->send(page)).status, 200);

    awaitOk(f.client->loadConfig());
    QCOMPARE(f.state->config().deviceLimit(), std::optional<int>(5));
    // The months are added to the old end date, not to today.
    QCOMPARE(QDateTime::fromString(*f.state->config().paidUntil(), Qt::ISODate), before.addMonths(6));
}

QTEST_GUILESS_MAIN(TestAccountFlows)
#include "tst_accountflows.moc"
