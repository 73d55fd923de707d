/*
 * Checks the account requests end to end: a real client sends them over HTTP to a demo service in
 * the same process, and the test then compares what the service recorded with what the caller got
 * back. Most tests are driven by tables, where a row gives the inputs, the way the service
 * answers, and the expected result and notice. A test sets the service's behaviour first, builds a
 * ServiceFixture on its address, makes the call, and only then reads the recorded requests and
 * collected notices. Failures reach the caller in two ways, and both are covered: some calls give
 * an empty result and a notice, the others throw.
 */
#include "core/apperror.h"
#include "service/errormessage.h"
#include "servicefixture.h"

#include <QTest>

using namespace std::chrono_literals;

// The account requests against the local stand-in: their exact form on the
// wire and every failure row.
class TestAccountApi : public QObject
{
    Q_OBJECT

public:
    // Public and registered with Q_ENUM so that run(), a free function, can name the values and a
    // data table can hold them in a column.
    enum class Call { SendCode, VerifyCode, AddDevice, JoinDevice, RemoveDevice, PaymentLink };
    Q_ENUM(Call)
    // How a test makes the service answer.
    enum class Answer { Given, Close, NoServer };
    // Given sends the row's status and body, Close drops the connection without an answer, and
    // NoServer points the client at a port that refuses connections. For the last two the status
    // and body columns have no effect.
    Q_ENUM(Answer)

private Q_SLOTS:
    // Qt Test runs the private slots as tests and pairs each with the slot of the same name ending
    // in _data, so the two must be renamed together.
    void requestForm_data();
    void requestForm();
    void queryValuesStayValues_data();
    void queryValuesStayValues();
    void sendCode_data();
    void sendCode();
    void verifyCode_data();
    void verifyCode();
    void addedDeviceCode_data();
    void addedDeviceCode();
    void postsWithoutAnswerThrow();
    void paymentLink_data();
    void paymentLink();
    void untrustedHostNotice();
    void accountRequestsHaveTheirOwnLimit();
};

namespace {

// Runs one account request with fixed inputs.
void run(TestAccountApi::Call call, AccountApi &api)
{
    using Call = TestAccountApi::Call;
    // Only the request's form matters here, not its outcome.
    switch (call) {
    case Call::SendCode: runToEnd(api.sendCode(QStringLiteral("  user@example.com "))); break;
    case Call::VerifyCode: runToEnd(api.verifyCode(QStringLiteral(" user@example.com"), QStringLiteral(" 123456 "))); break;
    case Call::AddDevice: runToEnd(api.addDevice()); break;
    case Call::JoinDevice: runToEnd(api.joinDevice(QStringLiteral(" 654321 "))); break;
    case Call::RemoveDevice: runToEnd(api.removeDevice(QStringLiteral("linux_OTHER"))); break;
    // Months and device limit differ (3 and 5) so that swapping the two arguments would show in
    // the query.
    case Call::PaymentLink: runToEnd(api.paymentLink(3, QStringLiteral("card"), 5)); break;
    }
}

// Keeps the items in the order they were sent, so a comparison with the result also fixes the
// order of the parameters.
QStringList decodedQuery(const RecordedRequest &request)
{
    QStringList items;
    for (const auto &[key, value] : request.queryItems())
        items.append(key + QLatin1Char('=') + value);
    return items;
}

// What the UI would show for a notice: the notice text through extractMessage.
QString shown(const QStringList &notices)
{
    // Looks at the last notice only, and gives an empty text when there was none. A test that must
    // rule out a second notice has to check the list's size as well.
    return notices.isEmpty() ? QString() : extractMessage(notices.constLast(), ErrorMessage::genericError());
}

// A "detail" of arrays nested 100,000 levels deep (200 KB).
QByteArray deepDetail()
{
    // The brackets balance, so the text is well-formed JSON and only its depth can make a reader
    // refuse it. Its size is 10 + 100,000 + 100,000 + 1 = 200,011 bytes.
    return "{\"detail\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}";
}

using Answer = TestAccountApi::Answer;

} // namespace

void TestAccountApi::requestForm_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("query");
    // Whether the request must carry the token header. In the rows below the GET requests do and
    // the POST requests must not.
    QTest::addColumn<bool>("token");
    QTest::addColumn<QByteArray>("body");

    // The fixture sets lang to "en" but takes localeName from the test platform, so ru_RU here
    // shows that the request carries the locale name and not the language.
    QTest::newRow("send-code") << Call::SendCode << QByteArray("GET") << QStringLiteral("/api/send-code")
                               << QStringList{QStringLiteral("email=user@example.com"), QStringLiteral("locale=ru_RU")} << true << QByteArray();
    QTest::newRow("verify-code") << Call::VerifyCode << QByteArray("GET") << QStringLiteral("/api/verify-code")
                                 << QStringList{QStringLiteral("email=user@example.com"), QStringLiteral("code=123456"), QStringLiteral("device_id=win_TEST")}
                                 << true << QByteArray();
    // The body is compared byte for byte, so the order of the keys and the absence of blanks are
    // part of the expected form.
    QTest::newRow("add-device") << Call::AddDevice << QByteArray("POST") << QStringLiteral("/api/add-device") << QStringList() << false
                                << QByteArray(R"({"device_id":"win_TEST"})");
    QTest::newRow("join-device") << Call::JoinDevice << QByteArray("POST") << QStringLiteral("/api/join-device") << QStringList() << false
                                 << QByteArray(R"({"device_id":"win_TEST","code":"654321"})");
    // device_id is the device that asks, device_to_remove the one to go; mixing them up would
    // remove the caller.
    QTest::newRow("remove-device") << Call::RemoveDevice << QByteArray("POST") << QStringLiteral("/api/remove-device") << QStringList() << false
                                   << QByteArray(R"({"device_id":"win_TEST","device_to_remove":"linux_OTHER"})");
    QTest::newRow("payment-link") << Call::PaymentLink << QByteArray("GET") << QStringLiteral("/api/payment-link")
                                  << QStringList{QStringLiteral("device_id=win_TEST"), QStringLiteral("months=3"), QStringLiteral("method=card"),
                                                 QStringLiteral("locale=ru_RU"), QStringLiteral("device_limit=5")}
                                  << true << QByteArray();
}

void TestAccountApi::requestForm()
{
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QStringList, query);
    QFETCH(bool, token);
    QFETCH(QByteArray, body);

    DemoService service;
    QVERIFY(startService(service));
    ServiceFixture f(service.url());
    run(call, *f.api);

    const auto requests = service.requests();
    // One call must make exactly one request: a repeat, or an extra request made beforehand, fails
    // here. It also guards constFirst() below, which needs a list that isn't empty.
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests.constFirst();
    QCOMPARE(request.method, method);
    QCOMPARE(request.path, path);
    QCOMPARE(decodedQuery(request), query);
    QCOMPARE(request.hasHeader("token"), token);
    if (token)
        QCOMPARE(request.header("token"), ServiceFixture::token().toUtf8());
    QCOMPARE(request.body, body);
    if (method == "POST")
        QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    else
        QVERIFY(!request.hasHeader("Content-Type"));
}

void TestAccountApi::queryValuesStayValues_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("code");

    // Sent without escaping, "&" would start a new parameter, "#" would cut off the rest, and the
    // code would add a second device_id.
    QTest::newRow("delimiters") << QStringLiteral("a+b&locale=en#top@example.com") << QStringLiteral("12&device_id=evil");
    QTest::newRow("path characters") << QStringLiteral("x@example.com/../../api/remove-device?y=1") << QStringLiteral("1/2?3");
    // The percent signs themselves must be escaped. If "%41%2B" went out as it is, the service
    // would decode it to "A+".
    QTest::newRow("percent signs") << QStringLiteral("%41%2B@example.com") << QStringLiteral("100%");
    QTest::newRow("non-ASCII") << QStringLiteral("пользователь@пример.рф") << QStringLiteral("код 1");
}

void TestAccountApi::queryValuesStayValues()
{
    QFETCH(QString, email);
    QFETCH(QString, code);

    DemoService service;
    QVERIFY(startService(service));
    ServiceFixture f(service.url());
    // The result is ignored, since only the request's form is tested; awaitOk still fails the test
    // if the call throws.
    awaitOk(f.api->verifyCode(email, code));

    const auto requests = service.requests();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.constFirst().path, QStringLiteral("/api/verify-code"));
    // Three parameters, and no "+" a server could read as a blank.
    QCOMPARE(requests.constFirst().query.count(QLatin1Char('&')), 2);
    // The "+" of "a+b" therefore has to travel as %2B, and the blank in the last row's code as
    // %20.
    QVERIFY(!requests.constFirst().query.contains(QLatin1Char('+')));
    QCOMPARE(decodedQuery(requests.constFirst()),
             (QStringList{QStringLiteral("email=") + email, QStringLiteral("code=") + code, QStringLiteral("device_id=win_TEST")}));
}

void TestAccountApi::sendCode_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("result"); // -1: no result
    QTest::addColumn<QString>("notice");

    const QString invalid = AccountApi::invalidCodeText();
    // Result 0 stands for false, not for a missing result: a blank field counts as a refusal, but
    // without a notice.
    QTest::newRow("blank field: nothing sent") << QStringLiteral("   ") << Answer::Given << 200 << QByteArray() << 0 << QString();
    QTest::newRow("accepted") << QStringLiteral("a@example.com") << Answer::Given << 200 << QByteArray(R"({"status":"sent"})") << 1 << QString();
    QTest::newRow("refused with a detail") << QStringLiteral("a@example.com") << Answer::Given << 400 << QByteArray(R"({"detail":"ERR: Unknown e-mail"})") << 0
                                           << QStringLiteral("Unknown e-mail");
    // With no usable detail the notice falls back to the invalid-code text, whatever the status.
    // The next three rows reach the same fallback through a null, a body that isn't JSON and one
    // nested too deeply.
    QTest::newRow("refused without a detail") << QStringLiteral("a@example.com") << Answer::Given << 500 << QByteArray("{}") << 0 << invalid;
    QTest::newRow("null detail") << QStringLiteral("a@example.com") << Answer::Given << 400 << QByteArray(R"({"detail":null})") << 0 << invalid;
    QTest::newRow("body not JSON") << QStringLiteral("a@example.com") << Answer::Given << 502 << QByteArray("<html>Bad gateway</html>") << 0 << invalid;
    // 100,000 levels: once a stack overflow in the detail's text form.
    QTest::newRow("detail nested past the limit") << QStringLiteral("a@example.com") << Answer::Given << 400 << deepDetail() << 0 << invalid;
    QTest::newRow("connection closed") << QStringLiteral("a@example.com") << Answer::Close << 0 << QByteArray() << -1 << ErrorMessage::serverUnavailable();
    QTest::newRow("no server") << QStringLiteral("a@example.com") << Answer::NoServer << 0 << QByteArray() << -1 << ErrorMessage::serverUnavailable();
}

void TestAccountApi::sendCode()
{
    QFETCH(QString, field);
    QFETCH(Answer, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(int, result);
    QFETCH(QString, notice);

    DemoService service;
    QVERIFY(startService(service));
    if (answer == Answer::Close)
        service.setBehaviour(QStringLiteral("/api/send-code"), DemoBehaviour::closeConnection());
    else
        service.setBehaviour(QStringLiteral("/api/send-code"), DemoBehaviour::answer(status, body));
    // The service is running for NoServer too; the client just gets another address.
    ServiceFixture f(answer == Answer::NoServer ? refusingUrl() : service.url());

    // awaitOk fails the test on an exception, so a lost connection has to come back as an empty
    // optional here.
    const std::optional<bool> outcome = awaitOk(f.api->sendCode(field));
    // Turns the column into the expected optional: -1 is empty, 0 is false, 1 is true. An empty
    // optional and false differ: the service gave no answer, or the code was not sent.
    QCOMPARE(outcome, result < 0 ? std::optional<bool>() : std::optional<bool>(result == 1));
    QCOMPARE(shown(f.notices), notice);
    // shown() sees only the last notice, so this is what catches a failure reported twice.
    QVERIFY(f.notices.size() <= 1);
    if (field.trimmed().isEmpty())
        QVERIFY(service.requests().isEmpty());
}

void TestAccountApi::verifyCode_data()
{
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("code");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("notice");

    QTest::newRow("empty code: nothing sent") << QStringLiteral("a@example.com") << QStringLiteral("  ") << Answer::Given << 200 << 0 << QString();
    QTest::newRow("empty e-mail: nothing sent") << QString() << QStringLiteral("123456") << Answer::Given << 200 << 0 << QString();
    QTest::newRow("accepted") << QStringLiteral("a@example.com") << QStringLiteral("123456") << Answer::Given << 200 << 1 << QString();
    // The service does send a detail, "ERR: Invalid code", yet no notice may appear: for this
    // request false alone tells the caller about the refusal.
    QTest::newRow("refused: no notice") << QStringLiteral("a@example.com") << QStringLiteral("123456") << Answer::Given << 400 << 0 << QString();
    QTest::newRow("no answer") << QStringLiteral("a@example.com") << QStringLiteral("123456") << Answer::Close << 0 << -1 << ErrorMessage::serverUnavailable();
}

void TestAccountApi::verifyCode()
{
    QFETCH(QString, email);
    QFETCH(QString, code);
    QFETCH(Answer, answer);
    QFETCH(int, status);
    QFETCH(int, result);
    QFETCH(QString, notice);

    DemoService service;
    QVERIFY(startService(service));
    const QString path = QStringLiteral("/api/verify-code");
    if (answer == Answer::Close)
        service.setBehaviour(path, DemoBehaviour::closeConnection());
    else
        service.setBehaviour(path, DemoBehaviour::answer(status, R"({"detail":"ERR: Invalid code"})"));
    ServiceFixture f(service.url());

    const std::optional<bool> outcome = awaitOk(f.api->verifyCode(email, code));
    QCOMPARE(outcome, result < 0 ? std::optional<bool>() : std::optional<bool>(result == 1));
    QCOMPARE(shown(f.notices), notice);
    // Either field being blank is enough to keep the request from being sent.
    if (email.trimmed().isEmpty() || code.trimmed().isEmpty())
        QVERIFY(service.requests().isEmpty());
}

void TestAccountApi::addedDeviceCode_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    // Whether a code can be read at all. A missing or null code still counts as read and gives an
    // empty text, while a wrong type, a bad body or another status gives no value.
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("code");

    QTest::newRow("code") << 200 << QByteArray(R"({"code":"123456"})") << true << QStringLiteral("123456");
    QTest::newRow("no code: empty") << 200 << QByteArray("{}") << true << QString();
    QTest::newRow("null code: empty") << 200 << QByteArray(R"({"code":null})") << true << QString();
    QTest::newRow("code not a text") << 200 << QByteArray(R"({"code":123456})") << false << QString();
    QTest::newRow("body not JSON") << 200 << QByteArray("123456") << false << QString();
    QTest::newRow("other status") << 500 << QByteArray(R"({"code":"123456"})") << false << QString();
    // The code itself is well formed and comes first, but the answer is refused as a whole because
    // of the member beside it.
    QTest::newRow("nested past the limit") << 200 << QByteArray(R"({"code":"123456","x":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}")
                                           << false << QString();
}

void TestAccountApi::addedDeviceCode()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // Inside this test the name hides the helper shown(), which is not needed as no notice is
    // expected.
    QFETCH(bool, shown);
    QFETCH(QString, code);

    DemoService service;
    QVERIFY(startService(service));
    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::answer(status, body));
    ServiceFixture f(service.url());

    // A 500 must come back as an ordinary response and not throw; judging the status is left to
    // addedDeviceCode().
    const HttpResponse response = awaitOk(f.api->addDevice());
    QCOMPARE(response.status, status);
    const auto added = AccountApi::addedDeviceCode(response);
    QCOMPARE(added.has_value(), shown);
    if (shown)
        QCOMPARE(*added, code);
    QVERIFY(f.notices.isEmpty());
}

void TestAccountApi::postsWithoutAnswerThrow()
{
    ServiceFixture f(refusingUrl());
    // runToEnd hands over the exception as part of the outcome, so its kind can be compared.
    // Unlike sendCode() and paymentLink(), these calls leave it to their caller to report the
    // failure, hence no notices at the end.
    QCOMPARE(runToEnd(f.api->addDevice()).appError().kind(), AppError::Kind::Connection);
    QCOMPARE(runToEnd(f.api->joinDevice(QStringLiteral("1"))).appError().kind(), AppError::Kind::Connection);
    QCOMPARE(runToEnd(f.api->removeDevice(QStringLiteral("x"))).appError().kind(), AppError::Kind::Connection);
    QVERIFY(f.notices.isEmpty());
}

void TestAccountApi::paymentLink_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("notice");
    // Whether the call must also write a warning to the log: only for a 200 answer from which no
    // link could be taken.
    QTest::addColumn<bool>("logged");

    QTest::newRow("link") << Answer::Given << 200 << QByteArray(R"({"link":"https://pay.example/o/1"})") << QStringLiteral("https://pay.example/o/1")
                          << QString() << false;
    QTest::newRow("refused with a detail") << Answer::Given << 402 << QByteArray(R"({"detail":"ERR: Card declined"})") << QString()
                                           << QStringLiteral("Card declined") << false;
    // A body that isn't JSON is shown as it stands here, whereas sendCode() replaces such a body
    // with its own text.
    QTest::newRow("refused with text") << Answer::Given << 500 << QByteArray("Internal trouble") << QString() << QStringLiteral("Internal trouble") << false;
    QTest::newRow("answer without a link") << Answer::Given << 200 << QByteArray("{}") << QString() << ErrorMessage::genericError() << true;
    QTest::newRow("link beside a member nested past the limit")
        << Answer::Given << 200 << QByteArray(R"({"link":"https://pay.example/o/1","x":)" + QByteArray(100000, '[') + QByteArray(100000, ']') + "}")
        << QString() << ErrorMessage::genericError() << true;
    QTest::newRow("no server") << Answer::NoServer << 0 << QByteArray() << QString() << ErrorMessage::serverUnavailable() << false;
}

void TestAccountApi::paymentLink()
{
    QFETCH(Answer, answer);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, link);
    QFETCH(QString, notice);
    QFETCH(bool, logged);

    DemoService service;
    QVERIFY(startService(service));
    // Has to come before the call. Qt Test also fails the test if the announced message never
    // arrives, so this checks that the warning is written.
    if (logged)
        QTest::ignoreMessage(QtWarningMsg, "Payment link answer without a link");
    // Each body is sent as text/plain, so the link has to be found from the body and not from the
    // content type.
    service.setBehaviour(QStringLiteral("/api/payment-link"), DemoBehaviour::answer(status, body, "text/plain"));
    ServiceFixture f(answer == Answer::NoServer ? refusingUrl() : service.url());

    const std::optional<QString> result = awaitOk(f.api->paymentLink(3, QStringLiteral("card"), 3));
    QCOMPARE(result.value_or(QString()), link);
    // value_or() above makes an empty optional and an empty link look alike; this tells them
    // apart.
    QCOMPARE(result.has_value(), !link.isEmpty());
    QCOMPARE(shown(f.notices), notice);
}

void TestAccountApi::untrustedHostNotice()
{
    DemoService untrusted;
    // The fixture adds only the test CA to the client, so a certificate from another issuer must
    // end the connection during the TLS handshake.
    QVERIFY(startService(untrusted, true, DemoService::Issuer::UnknownCa));
    ServiceFixture f(untrusted.url());

    QVERIFY(!awaitOk(f.api->paymentLink(3, QStringLiteral("card"), 3)));
    QCOMPARE(shown(f.notices), ErrorMessage::certificateFailed());
    // No request may have arrived, which means that the token was not sent to this host either.
    QVERIFY(untrusted.requests().isEmpty());
}

void TestAccountApi::accountRequestsHaveTheirOwnLimit()
{
    // An account request waits longer than a configuration request may, and
    // still not for ever: past its own limit it fails as a time-out and
    // leaves nothing running.
    Timings timings = shortTimings();
    // With the fixture's 300 ms for a configuration request this gives 800 ms. The late answer
    // below comes after 300 + 200 = 500 ms: too late for the one limit, in time for the other.
    timings.accountRequest = timings.configRequest + 500ms;
    DemoService service;
    QVERIFY(startService(service));
    ServiceFixture f(service.url(), QUrl(), QStringLiteral("win_TEST"), timings);

    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::late(timings.configRequest + 200ms));
    const HttpResponse response = awaitOk(f.api->addDevice());
    QCOMPARE(response.status, 200);
    // A missing code becomes an empty text of size 0, so the check fails cleanly instead of
    // reading an empty optional.
    QVERIFY(AccountApi::addedDeviceCode(response).value_or(QString()).size() == 6);

    service.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::hold());
    // The same time-out shows in both ways: addDevice() throws it, while paymentLink() below gives
    // no link and a notice.
    QCOMPARE(runToEnd(f.api->addDevice()).appError().kind(), AppError::Kind::Timeout);
    service.setBehaviour(QStringLiteral("/api/payment-link"), DemoBehaviour::hold());
    QVERIFY(!awaitOk(f.api->paymentLink(3, QStringLiteral("card"), 3)));
    QCOMPARE(shown(f.notices), ErrorMessage::timedOut());
    // One add-device and one payment-link request were held. The late one was answered and doesn't
    // count, and a repeat after a time-out would raise the number.
    QCOMPARE(service.heldCount(), 2);
}

// Runs the tests with a QCoreApplication, so an event loop is there but no display is needed. The
// moc file is included below because the Q_OBJECT class is declared in this source file and not in
// a header.
QTEST_GUILESS_MAIN(TestAccountApi)
#include "tst_accountapi.moc"
