#include "core/apperror.h"
#include "core/async.h"
#include "service/errormessage.h"
#include "service/hostdocument.h"
#include "servicefixture.h"
#include "syndroppinglistener.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QTest>

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// The configuration fetch against the local stand-in over real sockets:
// request form, host fallback, failures and the effective region.
class TestServiceClient : public QObject
{
    Q_OBJECT

public:
    // How the name lookup answers while the test runs.
    enum class Lookup { Answers, Fails, Hangs, AnswersElsewhere };
    Q_ENUM(Lookup)
    // What the host's first address does with a connection.
    enum class FirstAddress { DropsTheAttempt, AcceptsAndHolds };
    Q_ENUM(FirstAddress)

private Q_SLOTS:
    void requestFormAndConfig();
    void fallbackWhenDefaultHostTimesOut();
    void fallbackWhenDefaultHostRefuses();
    void failedAnswersDoNotFallBack_data();
    void failedAnswersDoNotFallBack();
    void malformedConfigIsAFormatError_data();
    void malformedConfigIsAFormatError();
    void answerDecodedByCharset_data();
    void answerDecodedByCharset();
    void untrustedCertificate();
    void unreachableEverywhere();
    void slowEverywhere();
    void malformedHostDocument_data();
    void malformedHostDocument();
    void unreadableHostDocument();
    void heldHostDocument();
    void hostDocumentRedirects_data();
    void hostDocumentRedirects();
    void reachedHostsAreRemembered_data();
    void reachedHostsAreRemembered();
    void hostsReachedWhereTheyWereLastReached_data();
    void hostsReachedWhereTheyWereLastReached();
    void rememberedAddressStillVerifiesTheName();
    void silentAddressGivesWayToTheNext_data();
    void silentAddressGivesWayToTheNext();
    void placesReachedOutliveTheRun();
    void region_data();
    void region();
    void requestCarriesEffectiveRegion_data();
    void requestCarriesEffectiveRegion();
};

namespace {

const QString configPath = QStringLiteral("/api/config");

// Runs one fetch to its end and hands back its error. Success gives nullopt, so callers check the
// optional before they read it, and a fetch that unexpectedly succeeds fails at that check.
std::optional<AppError> loadFailure(ServiceClient &client)
{
    const auto outcome = runToEnd(client.loadConfig());
    if (!outcome.error)
        return std::nullopt;
    return outcome.appError();
}

// Call this before the fetch: Qt Test matches only messages that come later, and fails the test if
// the expected one never arrives. It thereby also proves that the client did turn to the alternate
// host.
void expectFallbackLine(const char *failure)
{
    // The failure text goes into the pattern unescaped, so it must not hold characters special to
    // regular expressions. It need only be the start of the logged failure: "SocketException" also
    // matches "SocketException: Connection refused".
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^Failed to get from default host: %1.*, using alternate host$").arg(QLatin1String(failure))));
}

// A recognisable configuration to put in place before a failing fetch; finding it unchanged
// afterwards shows that the failure did not overwrite or clear the state.
const ServiceConfig oldConfig = ServiceConfig::fromJsonText(R"({"site":"https://old.example"})");

// A name lookup the test controls: every name is 127.0.0.1 while it answers;
// "elsewhere" is an address of the loopback network where nothing listens.
struct FakeLookup {
    TestServiceClient::Lookup mode = TestServiceClient::Lookup::Answers;
    QStringList asked;

    Http::Routing::Lookup function()
    {
        return [this](const QString &name, QObject *receiver, std::function<void(QList<QHostAddress>)> done) {
            asked.append(name);
            QList<QHostAddress> addresses;
            switch (mode) {
            case TestServiceClient::Lookup::Hangs: return;
            case TestServiceClient::Lookup::Fails: break;
            case TestServiceClient::Lookup::Answers: addresses = {QHostAddress(QHostAddress::LocalHost)}; break;
            case TestServiceClient::Lookup::AnswersElsewhere: addresses = {QHostAddress(QStringLiteral("127.0.0.2"))}; break;
            }
            QTimer::singleShot(0, receiver, [done, addresses] { done(addresses); });
        };
    }
};

// The test certificates name "localhost" (the test CA's own) and
// "wrong-host.tovra.test" (the other one the test CA issued).
QUrl named(const QString &name, const DemoService &service)
{
    return QUrl(QStringLiteral("%1://%2:%3").arg(service.isTls() ? QStringLiteral("https") : QStringLiteral("http"), name).arg(service.port()));
}

QString endpointOf(const DemoService &service)
{
    return QStringLiteral("127.0.0.1:%1").arg(service.port());
}

// The three hosts of a fetch, reached by their names through `lookup`: the
// default host, the host document's (plain HTTP) and the alternate host that
// the document names.
struct NamedHosts {
    NamedHosts()
    {
        QVERIFY(startService(primary, true));
        QVERIFY(startService(snippets));
        QVERIFY(startService(alternate, true, DemoService::Issuer::WrongHost));
        snippets.setHostDocument(alternateUrl().authority().toUtf8());
        f = std::make_unique<ServiceFixture>(primaryUrl(), named(documentName, snippets).resolved(QUrl(DemoService::hostDocumentPath())));
        f->client->setHostLookup(lookup.function());
    }

    QUrl primaryUrl() const { return named(primaryName, primary); }
    QUrl alternateUrl() const { return named(alternateName, alternate); }

    static inline const QString primaryName = QStringLiteral("localhost");
    static inline const QString documentName = QStringLiteral("docs.tovra.test");
    static inline const QString alternateName = QStringLiteral("wrong-host.tovra.test");
    DemoService primary;
    DemoService snippets;
    DemoService alternate;
    FakeLookup lookup;
    std::unique_ptr<ServiceFixture> f;
};

} // namespace

void TestServiceClient::requestFormAndConfig()
{
    DemoService service;
    QVERIFY(startService(service));
    service.setConfigPatch({{"site", "https://default.example"}});
    ServiceFixture f(service.url());

    const HttpResponse response = awaitOk(f.client->loadConfig());
    QCOMPARE(response.status, 200);
    QCOMPARE(f.state->config().site(), QStringLiteral("https://default.example"));
    // Not part of the patch, so it shows that the rest of the answer was read as well.
    QVERIFY(f.state->config().privateKey());
    // A fetch that succeeds at the first host leaves the default host alone.
    QCOMPARE(f.state->defaultHost(), service.url());

    const auto requests = service.requests();
    QCOMPARE(requests.size(), 1);
    const RecordedRequest &request = requests.constFirst();
    QCOMPARE(request.method, QByteArray("POST"));
    QCOMPARE(request.path, configPath);
    QVERIFY(request.query.isEmpty());
    QCOMPARE(request.header("Content-Type"), QByteArray("application/json"));
    // For this request the token is a field of the JSON body, unlike the payment-link request,
    // which carries it as a header.
    QVERIFY(!request.hasHeader("token"));
    // A byte comparison: the order of the keys and the lack of blanks count, not just the values.
    // The region is "auto" because this test stores none.
    QCOMPARE(request.body, QByteArray(R"({"device_id":"win_TEST","region":"auto","locale":"ru_RU","platform":"windows",)"
                                      R"("version":"1.0.0","token":"abc123def456ghi789"})"));
}

void TestServiceClient::fallbackWhenDefaultHostTimesOut()
{
    DemoService primary;
    DemoService alternate;
    QVERIFY(startService(primary));
    QVERIFY(startService(alternate, true));
    primary.setBehaviour(configPath, DemoBehaviour::hold());
    primary.setAlternate(alternate);
    alternate.setConfigPatch({{"site", "https://alternate.example"}});
    ServiceFixture f(primary.url(), primary.hostDocumentUrl());

    expectFallbackLine("timeout: no answer within");
    QCOMPARE(awaitOk(f.client->loadConfig()).status, 200);
    QCOMPARE(f.state->config().site(), QStringLiteral("https://alternate.example"));
    QCOMPARE(f.state->defaultHost(), alternate.url());
    QCOMPARE(f.state->defaultHost().scheme(), QStringLiteral("https"));
    QCOMPARE(alternate.requests(configPath).size(), 1);
    QCOMPARE(alternate.requests(configPath).constFirst().body, primary.requests(configPath).constFirst().body);

    // From now on every request goes to the alternate host.
    primary.clearRequests();
    QCOMPARE(awaitOk(f.api->addDevice()).status, 200);
    QCOMPARE(awaitOk(f.api->sendCode(QStringLiteral("demo@tovra.example"))), std::optional<bool>(true));
    QVERIFY(awaitOk(f.api->paymentLink(1, QStringLiteral("card"), 3)));
    QCOMPARE(awaitOk(f.client->loadConfig()).status, 200);
    QVERIFY(primary.requests().isEmpty());
    QCOMPARE(alternate.requests(QStringLiteral("/api/add-device")).size(), 1);
    QCOMPARE(alternate.requests(QStringLiteral("/api/send-code")).size(), 1);
    QCOMPARE(alternate.requests(QStringLiteral("/api/payment-link")).size(), 1);
    QCOMPARE(alternate.requests(configPath).size(), 2);
}

void TestServiceClient::fallbackWhenDefaultHostRefuses()
{
    DemoService snippets;
    DemoService alternate;
    QVERIFY(startService(snippets));
    QVERIFY(startService(alternate, true));
    snippets.setAlternate(alternate);
    ServiceFixture f(refusingUrl(QStringLiteral("https")), snippets.hostDocumentUrl());

    expectFallbackLine("connection: Connection refused");
    QCOMPARE(awaitOk(f.client->loadConfig()).status, 200);
    QCOMPARE(f.state->defaultHost(), alternate.url());
    QCOMPARE(snippets.requests(DemoService::hostDocumentPath()).size(), 1);
    QVERIFY(!snippets.requests(DemoService::hostDocumentPath()).constFirst().hasHeader("token"));
}

// The rows show how an error text is found: the detail of a JSON answer, else the body itself,
// else the bare status. Texts are trimmed on the way.
void TestServiceClient::failedAnswersDoNotFallBack_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QString>("message");

    // The "ERR:" prefix and the blanks around the text are cut off, which leaves "Maintenance
    // until 10:00".
    QTest::newRow("503 with an ERR detail") << 503 << QByteArray(R"({"detail":"ERR:   Maintenance until 10:00 "})") << QByteArray("application/json")
                                           << QStringLiteral("Maintenance until 10:00");
    // Valid JSON that is not an object counts as a failed answer in spite of its status 200, and
    // the body becomes the message.
    QTest::newRow("200 with a JSON list") << 200 << QByteArray(R"(["not", "an", "object"])") << QByteArray("application/json")
                                         << QStringLiteral(R"(["not", "an", "object"])");
    QTest::newRow("404 without a body") << 404 << QByteArray() << QByteArray("application/json") << QStringLiteral("HTTP 404");
    QTest::newRow("500 with plain text") << 500 << QByteArray("Internal trouble\n") << QByteArray("text/plain") << QStringLiteral("Internal trouble");
    // A detail of blanks alone counts as none, so the message is built from the status.
    QTest::newRow("401 with a blank detail") << 401 << QByteArray(R"({"detail":"  "})") << QByteArray("application/json") << QStringLiteral("HTTP 401");
}

// An answer, even a bad one, shows that the host can be reached, so the client must report it and
// not look for another host.
void TestServiceClient::failedAnswersDoNotFallBack()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(QString, message);

    DemoService primary;
    DemoService alternate;
    QVERIFY(startService(primary));
    QVERIFY(startService(alternate, true));
    // The alternate is ready to answer, so its empty request list below means that it was not
    // asked, not that it could not be found.
    primary.setAlternate(alternate);
    primary.setBehaviour(configPath, DemoBehaviour::answer(status, body, contentType));
    ServiceFixture f(primary.url(), primary.hostDocumentUrl());
    f.state->setConfig(oldConfig);

    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::HttpStatus);
    QCOMPARE(error->httpStatus(), status);
    QCOMPARE(error->text(), message);
    // The fallback text passed in stays unused because the error carries a message of its own.
    QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), message);
    QCOMPARE(f.state->config(), oldConfig);
    QVERIFY(primary.requests(DemoService::hostDocumentPath()).isEmpty());
    QVERIFY(alternate.requests().isEmpty());
    QCOMPARE(f.state->defaultHost(), primary.url());
}

void TestServiceClient::malformedConfigIsAFormatError_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("message"); // null: any

    QTest::newRow("not JSON") << DemoBehaviour::badJson().body << QString();
    QTest::newRow("malformed UTF-8") << QByteArray("{\"site\":\"\xC3\"}") << QString();
    // An empty object would read as "nothing loaded yet" everywhere.
    QTest::newRow("empty object") << QByteArray("{}") << ServiceConfig::emptyMessage();
    QTest::newRow("empty object with blanks") << QByteArray(" { \n } ") << ServiceConfig::emptyMessage();
    // 60,000 levels: once a stack overflow in the configuration's copy.
    QTest::newRow("nested past the limit") << "{\"site\":\"x\",\"a\":" + QByteArray(60000, '[') + QByteArray(60000, ']') + "}"
                                           << ServiceConfig::tooDeepMessage();
}

void TestServiceClient::malformedConfigIsAFormatError()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, message);

    DemoService service;
    QVERIFY(startService(service));
    service.setBehaviour(configPath, DemoBehaviour::answer(200, body));
    ServiceFixture f(service.url());
    f.state->setConfig(oldConfig);

    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::Format);
    if (!message.isNull())
        QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), message);
    QCOMPARE(f.state->config(), oldConfig);
}

// A charset named in the header decides. Without one, JSON is read as UTF-8 and everything else as
// Latin-1.
void TestServiceClient::answerDecodedByCharset_data()
{
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("site");
    QTest::addColumn<QString>("expected");

    const QByteArray utf8 = QStringLiteral("Германия").toUtf8();
    QTest::newRow("json is UTF-8 by default") << QByteArray("application/json") << utf8 << QStringLiteral("Германия");
    // The same word in windows-1251, one byte for each of its eight letters.
    QTest::newRow("named charset") << QByteArray("application/json; charset=windows-1251") << QByteArray("\xC3\xE5\xF0\xEC\xE0\xED\xE8\xFF")
                                   << QStringLiteral("Германия");
    // Latin-1 turns every byte into one character, so the 16 UTF-8 bytes of the eight letters come
    // out as 16 characters.
    QTest::newRow("other type is Latin-1") << QByteArray("text/plain") << utf8 << QString::fromLatin1(utf8);
    QTest::newRow("no Content-Type is Latin-1") << QByteArray() << utf8 << QString::fromLatin1(utf8);
}

void TestServiceClient::answerDecodedByCharset()
{
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, site);
    QFETCH(QString, expected);

    DemoService service;
    QVERIFY(startService(service));
    // The bytes are joined as they are, without conversion, so that the body really is in the
    // row's encoding.
    service.setBehaviour(configPath, DemoBehaviour::answer(200, "{\"site\":\"" + site + "\"}", contentType));
    ServiceFixture f(service.url());

    const HttpResponse response = awaitOk(f.client->loadConfig());
    QCOMPARE(response.contentType, QString::fromLatin1(contentType));
    QCOMPARE(f.state->config().site(), expected);
}

void TestServiceClient::untrustedCertificate()
{
    DemoService untrusted;
    DemoService snippets;
    QVERIFY(startService(untrusted, true, DemoService::Issuer::UnknownCa));
    QVERIFY(startService(snippets));
    snippets.setAlternate(untrusted);
    ServiceFixture f(untrusted.url(), snippets.hostDocumentUrl());

    expectFallbackLine("certificate: CERTIFICATE_VERIFY_FAILED");
    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::Certificate);
    QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), ErrorMessage::certificateFailed());
    QCOMPARE(extractMessage(error->text(), ErrorMessage::cantConnect()), ErrorMessage::certificateFailed());
    QVERIFY(untrusted.requests().isEmpty());
    QVERIFY(f.state->config().isEmpty());
}

void TestServiceClient::unreachableEverywhere()
{
    ServiceFixture f(refusingUrl(QStringLiteral("https")), refusingUrl());

    expectFallbackLine("connection: Connection refused");
    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::Connection);
    QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), ErrorMessage::serverUnavailable());
    QCOMPARE(extractMessage(error->text(), ErrorMessage::cantConnect()), ErrorMessage::serverUnavailable());
}

void TestServiceClient::slowEverywhere()
{
    DemoService primary;
    DemoService alternate;
    QVERIFY(startService(primary));
    QVERIFY(startService(alternate, true));
    primary.setAlternate(alternate);
    primary.setBehaviour(configPath, DemoBehaviour::hold());
    alternate.setBehaviour(configPath, DemoBehaviour::late(2000ms));
    ServiceFixture f(primary.url(), primary.hostDocumentUrl());

    expectFallbackLine("timeout: no answer within");
    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::Timeout);
    QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), ErrorMessage::timedOut());
    QCOMPARE(primary.heldCount(), 1);
}

// Every row but the empty one holds the port of a live server. A parser that trimmed or cut the
// text into shape would reach that server, and the test would notice.
void TestServiceClient::malformedHostDocument_data()
{
    QTest::addColumn<QString>("document"); // %1: the port of a running alternate host

    QTest::newRow("path") << QStringLiteral("127.0.0.1:%1/api");
    QTest::newRow("user info") << QStringLiteral("user@127.0.0.1:%1");
    // Even surrounding white space is refused; the document must be the address and nothing else.
    QTest::newRow("trailing newline") << QStringLiteral("127.0.0.1:%1\n");
    QTest::newRow("leading blank") << QStringLiteral(" 127.0.0.1:%1");
    QTest::newRow("scheme") << QStringLiteral("https://127.0.0.1:%1");
    QTest::newRow("query") << QStringLiteral("127.0.0.1:%1?next=x");
    QTest::newRow("two hosts") << QStringLiteral("127.0.0.1:%1 evil.example");
    QTest::newRow("empty") << QString();
}

void TestServiceClient::malformedHostDocument()
{
    QFETCH(QString, document);

    DemoService snippets;
    DemoService alternate;
    QVERIFY(startService(snippets));
    QVERIFY(startService(alternate, true));
    snippets.setHostDocument((document.isEmpty() ? document : document.arg(alternate.port())).toUtf8());
    const QUrl primary = refusingUrl(QStringLiteral("https"));
    ServiceFixture f(primary, snippets.hostDocumentUrl());

    expectFallbackLine("connection: ");
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Fallback host document does not hold a host address")));
    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::Format);
    QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), HostDocument::malformedMessage());
    QVERIFY(alternate.requests().isEmpty());
    QCOMPARE(f.state->defaultHost(), primary);
}

void TestServiceClient::unreadableHostDocument()
{
    DemoService snippets; // serves no document: 404
    QVERIFY(startService(snippets));
    ServiceFixture f(refusingUrl(QStringLiteral("https")), snippets.hostDocumentUrl());

    expectFallbackLine("connection: ");
    const auto error = loadFailure(*f.client);
    QVERIFY(error);
    QCOMPARE(error->kind(), AppError::Kind::HttpStatus);
    QCOMPARE(error->httpStatus(), 404);
    QCOMPARE(extractMessage(*error, ErrorMessage::cantConnect()), HostDocument::unreadableMessage(404));
}

void TestServiceClient::heldHostDocument()
{
    DemoService snippets;
    QVERIFY(startService(snippets));
    snippets.setBehaviour(DemoService::hostDocumentPath(), DemoBehaviour::hold());
    const QUrl primary = refusingUrl(QStringLiteral("https"));
    ServiceFixture f(primary, snippets.hostDocumentUrl());
    f.state->setConfig(oldConfig);

    // The guard only keeps a hanging fetch from hanging the test.
    const QString guard = QStringLiteral("test guard");
    expectFallbackLine("connection: ");
    QElapsedTimer clock;
    clock.start();
    const auto outcome = runToEnd(Async::withTimeout(f.client->loadConfig(), 5s, guard));
    QVERIFY(outcome.error);
    const AppError error = outcome.appError();
    QCOMPARE(error.kind(), AppError::Kind::Timeout);
    QVERIFY2(!error.text().contains(guard), qPrintable(error.text()));
    QVERIFY(clock.elapsed() < 3000);
    QCOMPARE(extractMessage(error, ErrorMessage::cantConnect()), ErrorMessage::timedOut());
    QCOMPARE(snippets.heldCount(), 1);
    QCOMPARE(f.state->defaultHost(), primary);
    QCOMPARE(f.state->config().site(), QStringLiteral("https://old.example"));
}

void TestServiceClient::hostDocumentRedirects_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("followed");

    QTest::newRow("to another host") << QStringLiteral("elsewhere") << true;
    QTest::newRow("from HTTPS down to HTTP") << QStringLiteral("insecure") << false;
    QTest::newRow("without end") << QStringLiteral("loop") << false;
}

void TestServiceClient::hostDocumentRedirects()
{
    QFETCH(QString, how);
    QFETCH(bool, followed);

    DemoService snippets;
    DemoService mirror; // serves the document where the redirect points
    DemoService alternate;
    QVERIFY(startService(snippets, how == QLatin1String("insecure")));
    QVERIFY(startService(mirror));
    QVERIFY(startService(alternate, true));
    mirror.setAlternate(alternate);
    const QString path = DemoService::hostDocumentPath();
    const QUrl target = how == QLatin1String("loop") ? snippets.hostDocumentUrl() : mirror.hostDocumentUrl();
    snippets.setBehaviour(path, DemoBehaviour::redirect(target, 302));
    ServiceFixture f(refusingUrl(QStringLiteral("https")), snippets.hostDocumentUrl());

    expectFallbackLine("connection: ");
    const auto outcome = runToEnd(f.client->loadConfig());
    QCOMPARE(!outcome.error, followed);
    if (followed) {
        QCOMPARE(f.state->defaultHost(), alternate.url());
        QCOMPARE(mirror.requests(path).size(), 1);
    } else {
        QCOMPARE(outcome.appError().kind(), AppError::Kind::Connection);
        QVERIFY(alternate.requests().isEmpty());
    }
    QCOMPARE(snippets.requests(path).size(), how == QLatin1String("loop") ? 11 : 1);
}

void TestServiceClient::reachedHostsAreRemembered_data()
{
    QTest::addColumn<bool>("documentRedirected");

    QTest::newRow("document served by its host") << false;
    // Code-hosting services send such documents on to a shared download
    // host: kept reachable, it would let every program through.
    QTest::newRow("document redirected to a download host") << true;
}

void TestServiceClient::reachedHostsAreRemembered()
{
    QFETCH(bool, documentRedirected);

    NamedHosts hosts;
    hosts.primary.setBehaviour(configPath, DemoBehaviour::closeConnection());
    ServiceFixture &f = *hosts.f;
    const QString downloadName = QStringLiteral("cdn.tovra.test");
    DemoService download;
    QVERIFY(startService(download));
    if (documentRedirected) {
        download.setHostDocument(hosts.alternateUrl().authority().toUtf8());
        hosts.snippets.setBehaviour(DemoService::hostDocumentPath(),
                                    DemoBehaviour::redirect(named(downloadName, download).resolved(QUrl(DemoService::hostDocumentPath())), 302));
    }

    expectFallbackLine("connection: ");
    QCOMPARE(awaitOk(f.client->loadConfig()).status, 200);
    QCOMPARE(f.state->defaultHost(), hosts.alternateUrl());
    QCOMPARE(download.requests(DemoService::hostDocumentPath()).size(), documentRedirected ? 1 : 0);
    // Where an answer came from; the host that closed unanswered is not
    // one, and neither is where a redirect led.
    const QHash<QString, QStringList> expected{
        {NamedHosts::documentName, {endpointOf(hosts.snippets)}},
        {NamedHosts::alternateName, {endpointOf(hosts.alternate)}},
    };
    QCOMPARE(f.state->apiEndpoints(), expected);
    // The host in use first.
    QCOMPARE(f.state->allApiEndpoints(), (QStringList{endpointOf(hosts.alternate), endpointOf(hosts.snippets)}));

    // Reached again: still one place per host.
    QCOMPARE(awaitOk(f.api->addDevice()).status, 200);
    QCOMPARE(f.state->apiEndpoints(), expected);
    QCOMPARE(f.state->allApiEndpoints().size(), 2);
    QStringList asked{NamedHosts::primaryName, NamedHosts::documentName, NamedHosts::alternateName, NamedHosts::alternateName};
    if (documentRedirected)
        asked.insert(2, downloadName);
    QCOMPARE(hosts.lookup.asked, asked);
}

void TestServiceClient::hostsReachedWhereTheyWereLastReached_data()
{
    QTest::addColumn<Lookup>("lookup");
    QTest::addColumn<bool>("primaryUp");
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<QString>("answeredBy"); // empty: the fetch fails

    const QString primary = QStringLiteral("primary");
    const QString alternate = QStringLiteral("alternate");
    QTest::newRow("main host, lookup fails") << Lookup::Fails << true << true << primary;
    QTest::newRow("main host, lookup slow") << Lookup::Hangs << true << true << primary;
    QTest::newRow("main host, looked-up address refuses") << Lookup::AnswersElsewhere << true << true << primary;
    QTest::newRow("alternate host and its document, lookup fails") << Lookup::Fails << false << true << alternate;
    QTest::newRow("alternate host and its document, lookup slow") << Lookup::Hangs << false << true << alternate;
    QTest::newRow("nothing remembered") << Lookup::Fails << true << false << QString();
}

void TestServiceClient::hostsReachedWhereTheyWereLastReached()
{
    QFETCH(Lookup, lookup);
    QFETCH(bool, primaryUp);
    QFETCH(bool, remembered);
    QFETCH(QString, answeredBy);

    // The three hosts as a rebuild finds them: names that no longer resolve
    // (DNS is blocked), and the places the last fetch reached them at.
    NamedHosts hosts;
    hosts.lookup.mode = lookup;
    ServiceFixture &f = *hosts.f;
    if (remembered) {
        f.state->setApiEndpoints(NamedHosts::primaryName, {endpointOf(hosts.primary)});
        f.state->setApiEndpoints(NamedHosts::documentName, {endpointOf(hosts.snippets)});
        f.state->setApiEndpoints(NamedHosts::alternateName, {endpointOf(hosts.alternate)});
    }
    if (!primaryUp)
        hosts.primary.stop();

    if (answeredBy != QLatin1String("primary"))
        expectFallbackLine("connection: ");
    const auto outcome = runToEnd(f.client->loadConfig());
    if (answeredBy.isEmpty()) {
        QCOMPARE(outcome.appError().kind(), AppError::Kind::Connection);
        QCOMPARE(extractMessage(outcome.appError(), ErrorMessage::cantConnect()), ErrorMessage::serverUnavailable());
        QVERIFY(f.state->apiEndpoints().isEmpty());
        return;
    }
    QVERIFY2(!outcome.error, qPrintable(errorText(outcome.error)));
    const bool byPrimary = answeredBy == QLatin1String("primary");
    QCOMPARE(f.state->defaultHost(), byPrimary ? hosts.primaryUrl() : hosts.alternateUrl());
    QCOMPARE((byPrimary ? hosts.primary : hosts.alternate).requests(configPath).size(), 1);
}

void TestServiceClient::rememberedAddressStillVerifiesTheName()
{
    // The stand-in's certificate names 127.0.0.1 and localhost: reached at
    // its address under another name, it must not be taken for that host.
    DemoService service;
    QVERIFY(startService(service, true));
    FakeLookup names;
    names.mode = Lookup::Fails;
    ServiceFixture f(named(QStringLiteral("api.tovra.test"), service));
    f.client->setHostLookup(names.function());
    f.state->setApiEndpoints(QStringLiteral("api.tovra.test"), {endpointOf(service)});

    QCOMPARE(runToEnd(f.api->addDevice()).appError().kind(), AppError::Kind::Certificate);
    QVERIFY(service.requests().isEmpty());
    QCOMPARE(f.state->apiEndpoints().value(QStringLiteral("api.tovra.test")), QStringList{endpointOf(service)});
}

void TestServiceClient::silentAddressGivesWayToTheNext_data()
{
    QTest::addColumn<FirstAddress>("first");
    QTest::addColumn<QString>("good"); // where the working address comes from
    QTest::addColumn<int>("status");   // 0: the request times out
    QTest::addColumn<int>("goodRequests");

    QTest::newRow("dropped, then the next looked-up address") << FirstAddress::DropsTheAttempt << QStringLiteral("lookup") << 200 << 1;
    QTest::newRow("dropped, then where the host was last reached") << FirstAddress::DropsTheAttempt << QStringLiteral("remembered") << 200 << 1;
    // The last address keeps the rest of the request's limit: a timeout, as
    // before there was a next one to try.
    QTest::newRow("dropped, and no other address") << FirstAddress::DropsTheAttempt << QString() << 0 << 0;
    // Connected means the request went out: it is never sent again.
    QTest::newRow("connected and silent") << FirstAddress::AcceptsAndHolds << QStringLiteral("lookup") << 0 << 0;
}

void TestServiceClient::silentAddressGivesWayToTheNext()
{
    QFETCH(FirstAddress, first);
    QFETCH(QString, good);
    QFETCH(int, status);
    QFETCH(int, goodRequests);

    // Both addresses at the same port, as one host's addresses are.
    DemoService service;
    QVERIFY(startService(service, true));
    const QHostAddress silentAddress(QStringLiteral("127.0.0.2"));
    std::optional<SynDroppingListener> dropping;
    DemoService holding;
    if (first == FirstAddress::DropsTheAttempt) {
        dropping.emplace(silentAddress, service.port());
        QCOMPARE(dropping->port(), service.port());
        QTRY_VERIFY(dropping->isFull());
    } else {
        holding.setApiToken(ServiceFixture::token());
        QVERIFY(holding.start(service.port(), true, DemoService::Issuer::TestCa, silentAddress));
        holding.setBehaviour(QStringLiteral("/api/add-device"), DemoBehaviour::hold());
    }

    Timings timings = shortTimings();
    timings.addressConnectPatience = 50ms;
    // A guard where the answer is expected; else the limit the row waits for.
    timings.accountRequest = status ? 5000ms : 400ms;
    const QString host = QStringLiteral("localhost");
    ServiceFixture f(named(host, service), QUrl(), QStringLiteral("win_TEST"), timings);
    QList<QHostAddress> addresses{silentAddress};
    if (good == QLatin1String("lookup"))
        addresses.append(QHostAddress(QHostAddress::LocalHost));
    if (good == QLatin1String("remembered"))
        f.state->setApiEndpoints(host, {endpointOf(service)});
    f.client->setHostLookup([addresses](const QString &, QObject *receiver, std::function<void(QList<QHostAddress>)> done) {
        QTimer::singleShot(0, receiver, [done, addresses] { done(addresses); });
    });

    const auto outcome = runToEnd(f.api->addDevice());
    if (status) {
        QVERIFY2(outcome.value, qPrintable(errorText(outcome.error)));
        QCOMPARE(outcome.value->status, status);
    } else {
        QCOMPARE(outcome.appError().kind(), AppError::Kind::Timeout);
    }
    QCOMPARE(service.requests().size(), goodRequests);
    if (first == FirstAddress::AcceptsAndHolds)
        QCOMPARE(holding.heldCount(), 1);
}

void TestServiceClient::placesReachedOutliveTheRun()
{
    // One run reaches the service by its name ...
    NamedHosts hosts;
    ServiceFixture &f = *hosts.f;
    QCOMPARE(awaitOk(f.client->loadConfig()).status, 200);
    QTRY_VERIFY(f.env.prefs->apiEndpoints().contains(endpointOf(hosts.primary)));
    // The write goes on after the value is in memory: wait until the file has it.
    const auto fileHolds = [&] {
        QFile file(f.env.prefsPath());
        return file.open(QIODevice::ReadOnly) && file.readAll().contains(endpointOf(hosts.primary).toUtf8());
    };
    QTRY_VERIFY(fileHolds());

    // ... the next one begins where no name can be looked up (a tunnel it
    // takes over keeps DNS blocked) and reaches it there all the same.
    Preferences reopened(f.env.prefsPath());
    AppState::Setup setup;
    setup.prefs = &reopened;
    setup.platform = &f.env.platform;
    setup.clock = &f.env.clock;
    setup.timings = shortTimings();
    setup.deviceId = QStringLiteral("win_TEST");
    setup.lang = QStringLiteral("en");
    setup.localeName = f.env.platform.locale;
    setup.packageInfo = f.state->packageInfo();
    setup.defaultHost = hosts.primaryUrl();
    setup.snippetUrl = f.state->snippetUrl();
    setup.clientToken = ServiceFixture::token();
    AppState next(std::move(setup));
    QCOMPARE(next.allApiEndpoints(), QStringList{endpointOf(hosts.primary)});
    ServiceClient client(&next);
    client.setExtraCaCertificates(DemoCertificates::testCa());
    FakeLookup failing;
    failing.mode = Lookup::Fails;
    client.setHostLookup(failing.function());
    QCOMPARE(awaitOk(client.loadConfig()).status, 200);
    QCOMPARE(hosts.primary.requests(configPath).size(), 2);
}

// Each row gives the stored key, the offered regions, the key to be sent and what is stored
// afterwards. The last two differ when "auto" stands for another key or when a stored key is no
// longer offered.
void TestServiceClient::region_data()
{
    QTest::addColumn<QString>("stored");  // null: never chosen
    QTest::addColumn<QByteArray>("regions"); // empty: no configuration loaded
    QTest::addColumn<QString>("effective");
    QTest::addColumn<QString>("storedAfter");

    const QByteArray withAuto = R"({"auto":"de","nl":"Netherlands","de":"Germany"})";
    const QByteArray withoutAuto = R"({"nl":"Netherlands","de":"Germany"})";

    // Without a configuration there is nothing to check the key against, so it is used as it is.
    QTest::newRow("nothing loaded: stored key") << QStringLiteral("fi") << QByteArray() << QStringLiteral("fi") << QStringLiteral("fi");
    QTest::newRow("nothing loaded, never chosen") << QString() << QByteArray() << QStringLiteral("auto") << QStringLiteral("auto");
    QTest::newRow("offered key") << QStringLiteral("nl") << withAuto << QStringLiteral("nl") << QStringLiteral("nl");
    // The value of "auto" is itself a key of the list: "de" is sent, while the stored choice stays
    // "auto" and can follow a later change.
    QTest::newRow("auto stands for its value") << QStringLiteral("auto") << withAuto << QStringLiteral("de") << QStringLiteral("auto");
    // "fi" is no longer offered, so "auto" is stored in its place and then resolved to "de".
    QTest::newRow("gone key becomes auto") << QStringLiteral("fi") << withAuto << QStringLiteral("de") << QStringLiteral("auto");
    // With no "auto" to fall back on, the first key in document order is sent; sorted order would
    // give "de". The stored key is kept this time.
    QTest::newRow("gone key without auto: first key") << QStringLiteral("fi") << withoutAuto << QStringLiteral("nl") << QStringLiteral("fi");
    QTest::newRow("never chosen without auto: first key") << QString() << withoutAuto << QStringLiteral("nl") << QStringLiteral("auto");
    // An "auto" that is null here, or names the missing key "zz" in the next row, cannot be
    // resolved, so the word itself is sent.
    QTest::newRow("auto without a value") << QStringLiteral("auto") << QByteArray(R"({"nl":"Netherlands","auto":null})") << QStringLiteral("auto")
                                          << QStringLiteral("auto");
    QTest::newRow("auto naming no offered key") << QStringLiteral("auto") << QByteArray(R"({"nl":"Netherlands","auto":"zz"})")
                                                << QStringLiteral("auto") << QStringLiteral("auto");
    // An empty object or a list offers no keys, and the stored key is used as if nothing were
    // loaded.
    QTest::newRow("no regions offered") << QStringLiteral("fi") << QByteArray("{}") << QStringLiteral("fi") << QStringLiteral("fi");
    QTest::newRow("regions not an object") << QStringLiteral("fi") << QByteArray(R"(["nl","de"])") << QStringLiteral("fi") << QStringLiteral("fi");
}

void TestServiceClient::region()
{
    QFETCH(QString, stored);
    QFETCH(QByteArray, regions);
    QFETCH(QString, effective);
    QFETCH(QString, storedAfter);

    // No server runs at this address: getRegion() works from the state and the preferences alone.
    ServiceFixture f(QUrl(QStringLiteral("https://unused.test")));
    // A null string marks a region that was never chosen, so nothing is written and the
    // preferences answer with their default.
    if (!stored.isNull())
        QVERIFY(QCoro::waitFor(f.env.prefs->setRegion(stored)));
    if (!regions.isEmpty())
        f.state->setConfig(ServiceConfig::fromJsonText("{\"regions\":" + regions + "}"));

    // This call has to come before the next check, because it may rewrite the stored region.
    QCOMPARE(f.client->getRegion(), effective);
    QCOMPARE(f.env.prefs->region(), storedAfter);
}

void TestServiceClient::requestCarriesEffectiveRegion_data()
{
    QTest::addColumn<QByteArray>("regions");
    QTest::addColumn<QString>("sent");
    QTest::addColumn<QString>("storedAfter");

    QTest::newRow("auto offered") << QByteArray(R"({"auto":"fi","nl":"Netherlands","fi":"Finland"})") << QStringLiteral("fi") << QStringLiteral("auto");
    QTest::newRow("no auto: first key") << QByteArray(R"({"de":"Germany","fi":"Finland"})") << QStringLiteral("de") << QStringLiteral("xx");
}

// The first fetch has no regions yet and sends the stored "xx". Its answer brings the list, so the
// second fetch sends a resolved key: with "de" and "fi" offered and no "auto", that is "de", and
// "xx" stays stored.
void TestServiceClient::requestCarriesEffectiveRegion()
{
    QFETCH(QByteArray, regions);
    QFETCH(QString, sent);
    QFETCH(QString, storedAfter);

    DemoService service;
    QVERIFY(startService(service));
    service.setConfigPatch({{"regions", Json::parse(regions.constData())}});
    ServiceFixture f(service.url());
    // The write is asynchronous; waiting for it ensures that the first fetch already reads "xx".
    QVERIFY(QCoro::waitFor(f.env.prefs->setRegion(QStringLiteral("xx"))));

    awaitOk(f.client->loadConfig());
    awaitOk(f.client->loadConfig());
    const auto requests = service.requests(configPath);
    QCOMPARE(requests.size(), 2);
    QCOMPARE(QString::fromStdString(Json::parse(requests.at(0).body.constData())["region"].get<std::string>()), QStringLiteral("xx"));
    QCOMPARE(QString::fromStdString(Json::parse(requests.at(1).body.constData())["region"].get<std::string>()), sent);
    QCOMPARE(f.env.prefs->region(), storedAfter);
}

// These tests need an event loop for sockets and timers but no windows, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestServiceClient)
#include "tst_serviceclient.moc"
