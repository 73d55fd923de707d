/*
 * Checks how an error of any form becomes one sentence for the user. Each test hands
 * extractMessage() a text, an AppError, an exception pointer or a JSON object, together with the
 * fallback to use when no message can be found. Known network, time-out and certificate failures
 * must turn into fixed sentences, while other texts keep their own words without technical
 * prefixes. The fixed sentences are fetched from ErrorMessage, so most rows do not depend on their
 * wording; the last two tests pin some of it down.
 */
#include "core/apperror.h"
#include "service/errormessage.h"

#include <QCoreApplication>
#include <QTest>
#include <QTranslator>

class TestErrorMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fromText_data();
    void fromText();
    void fromAppError_data();
    void fromAppError();
    void fromMap();
    void callerFallbacks();
    void russianTexts();
};

// Occurs in none of the inputs, so seeing it in a result proves that the fallback was taken.
static const QString fallback = QStringLiteral("FALLBACK");

void TestErrorMessage::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QString cert = ErrorMessage::certificateFailed();
    QTest::newRow("empty") << QString() << fallback;
    // Texts are trimmed before they are judged, so one of blanks and newlines counts as empty.
    QTest::newRow("blank") << QStringLiteral("   \n ") << fallback;
    QTest::newRow("plain sentence unchanged") << QStringLiteral("  Device limit reached ") << QStringLiteral("Device limit reached");
    QTest::newRow("certificate verify failed") << QStringLiteral("HandshakeException: CERTIFICATE_VERIFY_FAILED: x") << cert;
    // Has neither an exception name nor the upper-case code of the row above: the phrase about the
    // issuer is enough.
    QTest::newRow("local issuer, any case") << QStringLiteral("unable to get local issuer certificate") << cert;
    QTest::newRow("socket exception") << QStringLiteral("SocketException: Connection refused (OS Error)") << ErrorMessage::serverUnavailable();
    // The socket failure is found in the middle of the text too, behind the name of the exception
    // that wraps it.
    QTest::newRow("wrapped client exception") << QStringLiteral("ClientException with SocketException: Failed host lookup: 'api'") << ErrorMessage::serverUnavailable();
    QTest::newRow("qt host not found") << QStringLiteral("Host api.tovra.example not found") << ErrorMessage::serverUnavailable();
    QTest::newRow("timeout exception") << QStringLiteral("TimeoutException after 0:00:04.000000") << ErrorMessage::timedOut();
    // The detail goes through the same steps as a plain text: trimmed, freed of "ERR:", and
    // trimmed again.
    QTest::newRow("detail of a JSON body") << QStringLiteral(R"({"detail": "  ERR: Subscription expired "})") << QStringLiteral("Subscription expired");
    // An empty detail still counts as the server's answer, so the fallback is used and not the
    // JSON text around it.
    QTest::newRow("detail empty gives fallback") << QStringLiteral(R"({"detail": ""})") << fallback;
    QTest::newRow("detail blank gives fallback") << QStringLiteral(R"({"detail": "   "})") << fallback;
    // A null detail counts as no detail at all, unlike an empty one: the body itself becomes the
    // message.
    QTest::newRow("detail null: body text") << QStringLiteral(R"({"detail": null})") << QStringLiteral(R"({"detail": null})");
    // A detail that is no string is written out as text.
    QTest::newRow("detail number") << QStringLiteral(R"({"detail": 42})") << QStringLiteral("42");
    QTest::newRow("JSON list stays text") << QStringLiteral("[1,2]") << QStringLiteral("[1,2]");
    // Nested past the limit the body is not read as JSON, and a text that
    // long is no message.
    const QString deep = QStringLiteral("{\"detail\":") + QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']')) + QLatin1Char('}');
    QTest::newRow("detail nested 100000 levels deep") << deep << fallback;
    // The limit is inclusive: 500 characters pass unchanged, 501 give the fallback.
    QTest::newRow("a text of 500 characters is a message") << QString(500, QLatin1Char('a')) << QString(500, QLatin1Char('a'));
    QTest::newRow("a longer one is not") << QString(501, QLatin1Char('a')) << fallback;
    QTest::newRow("ERR prefix") << QStringLiteral("ERR: no such device") << QStringLiteral("no such device");
    QTest::newRow("Exception prefix") << QStringLiteral("Exception: Something broke") << QStringLiteral("Something broke");
    QTest::newRow("named exception prefix") << QStringLiteral("FormatException: Unexpected character") << QStringLiteral("Unexpected character");
    QTest::newRow("prefixes ignore case") << QStringLiteral("err:bad") << QStringLiteral("bad");
    // "ERR:" is looked for first and is not at the start here; then "Exception:" goes, and the
    // "ERR:" this uncovers is not looked for again.
    QTest::newRow("each prefix once, in order") << QStringLiteral("Exception: ERR: keep") << QStringLiteral("ERR: keep");
    // The other way round both go: removing "ERR:" puts "Exception:" at the start just before its
    // turn comes.
    QTest::newRow("ERR then Exception both go") << QStringLiteral("ERR: Exception: gone") << QStringLiteral("gone");
    // The check for an empty text must come after the prefixes are removed, or this would give an
    // empty message.
    QTest::newRow("only a prefix gives fallback") << QStringLiteral("ERR:   ") << fallback;
}

void TestErrorMessage::fromText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(extractMessage(text, fallback), expected);
}

void TestErrorMessage::fromAppError_data()
{
    // The kind travels as an int, which QTest can store without a metatype for the enum; the test
    // casts it back.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    using K = AppError::Kind;
    // For connection, time-out and certificate errors the kind alone decides: their own text is
    // dropped, so "Connection refused" never reaches the user.
    QTest::newRow("connection") << int(K::Connection) << QStringLiteral("Connection refused") << ErrorMessage::serverUnavailable();
    QTest::newRow("connection without text") << int(K::Connection) << QString() << ErrorMessage::serverUnavailable();
    QTest::newRow("time-out") << int(K::Timeout) << QStringLiteral("config request") << ErrorMessage::timedOut();
    QTest::newRow("certificate") << int(K::Certificate) << QStringLiteral("SSL handshake failed") << ErrorMessage::certificateFailed();
    // From here on the kind adds nothing, and the error's text is cleaned of prefixes like any
    // other.
    QTest::newRow("http status: its message") << int(K::HttpStatus) << QStringLiteral("ERR: Device not found") << QStringLiteral("Device not found");
    QTest::newRow("http status: empty") << int(K::HttpStatus) << QString() << fallback;
    QTest::newRow("format") << int(K::Format) << QStringLiteral("FormatException: Unexpected end of input") << QStringLiteral("Unexpected end of input");
    QTest::newRow("refusal") << int(K::TunnelRefusal) << QStringLiteral("permission not given") << QStringLiteral("permission not given");
    QTest::newRow("state") << int(K::State) << QStringLiteral("Tunnel did not stop in time") << QStringLiteral("Tunnel did not stop in time");
    // A message of ours that merely mentions a time-out is not a time-out.
    QTest::newRow("state text mentioning timed out") << int(K::State) << QStringLiteral("Start timed out earlier") << QStringLiteral("Start timed out earlier");
}

void TestErrorMessage::fromAppError()
{
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const AppError error(static_cast<AppError::Kind>(kind), text);
    QCOMPARE(extractMessage(error, fallback), expected);
    // An error caught as an exception pointer must give the same sentence as the error itself.
    QCOMPARE(extractMessage(std::make_exception_ptr(error), fallback), expected);
}

void TestErrorMessage::fromMap()
{
    QCOMPARE(extractMessage(Json{{"detail", "ERR: Code expired"}}, fallback), QStringLiteral("Code expired"));
    // An object without a detail is written out as JSON, here "{}", and does not give the
    // fallback.
    QCOMPARE(extractMessage(Json::object(), fallback), QStringLiteral("{}"));
    QCOMPARE(extractMessage(Json{{"detail", " "}}, fallback), fallback);
}

void TestErrorMessage::callerFallbacks()
{
    // The configuration fetch passes "HTTP <status>" for an empty answer.
    QCOMPARE(extractMessage(QString(), QStringLiteral("HTTP 503")), QStringLiteral("HTTP 503"));
    // The home screen's loads pass "Can't connect"; the notice passes "Error".
    QCOMPARE(extractMessage(AppError::httpStatus(500, {}, {}), ErrorMessage::cantConnect()), QStringLiteral("Can't connect"));
    QCOMPARE(extractMessage(QStringLiteral(" "), ErrorMessage::genericError()), QStringLiteral("Error"));
    // The fetch strips "ERR:" once; a second pass by the caller leaves a clean text.
    const QString once = extractMessage(QStringLiteral(R"({"detail":"ERR: Exception: Busy"})"), QStringLiteral("HTTP 503"));
    // "ERR: Exception: Busy" loses both prefixes in the first pass, so the second finds nothing to
    // remove.
    QCOMPARE(once, QStringLiteral("Busy"));
    QCOMPARE(extractMessage(once, ErrorMessage::cantConnect()), QStringLiteral("Busy"));
}

void TestErrorMessage::russianTexts()
{
    QTranslator translator;
    QVERIFY(translator.load(QStringLiteral(":/i18n/tovra_ru.qm")));
    // The sentences must be looked up at each call: a text stored before this line would stay
    // English.
    QCoreApplication::installTranslator(&translator);
    QCOMPARE(extractMessage(AppError::connection({}), fallback), QStringLiteral("Сервер недоступен"));
    QCOMPARE(extractMessage(AppError::timeout({}), fallback), QStringLiteral("Время ожидания истекло"));
    QCOMPARE(ErrorMessage::genericError(), QStringLiteral("Ошибка"));
    QCOMPARE(ErrorMessage::cantConnect(), QStringLiteral("Не удается подключиться"));
    // Only the first sentence is compared; what follows it may change freely.
    QVERIFY(ErrorMessage::certificateFailed().startsWith(QStringLiteral("Не удалось проверить сертификат сервера.")));
    // The translator is taken out again so that later checks in this process would see the English
    // texts.
    QCoreApplication::removeTranslator(&translator);
}

QTEST_GUILESS_MAIN(TestErrorMessage)
#include "tst_errormessage.moc"
