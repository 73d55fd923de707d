/*
 * Checks which texts pass as a bare authority, a host with an optional port, and what an accepted
 * one turns into. The table in authority_data() feeds authority() one row at a time, and only the
 * yes or no answer is compared there. alternateBase() then looks at the https address built from
 * accepted texts, and the last test at the exception thrown for a refused one. The tests share no
 * state, so they can run singly and in any order.
 */
#include "core/apperror.h"
#include "service/hostdocument.h"

#include <QTest>

// The fallback host document is accepted only when its whole body is one
// authority.
class TestHostDocument : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void authority_data();
    void authority();
    void alternateBase();
    void malformedDocumentIsAFormatError();
};

void TestHostDocument::authority_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    QTest::newRow("name") << QStringLiteral("api2.tovra.example") << true;
    QTest::newRow("name and port") << QStringLiteral("api2.tovra.example:8443") << true;
    QTest::newRow("single label") << QStringLiteral("localhost") << true;
    QTest::newRow("IPv4 and port") << QStringLiteral("127.0.0.1:443") << true;
    QTest::newRow("IPv6 in brackets") << QStringLiteral("[2001:db8::1]") << true;
    QTest::newRow("IPv6 and port") << QStringLiteral("[::1]:8443") << true;
    // The largest accepted port. With the rows for 0 and 65536 below it fixes the range at 1 to
    // 65535.
    QTest::newRow("highest port") << QStringLiteral("h.example:65535") << true;
    QTest::newRow("hyphen inside label") << QStringLiteral("my-api.example") << true;

    QTest::newRow("empty") << QString() << false;
    // Nothing is trimmed before the check, so even a final line feed makes the whole text invalid.
    QTest::newRow("trailing newline") << QStringLiteral("api2.tovra.example\n") << false;
    QTest::newRow("leading blank") << QStringLiteral(" api2.tovra.example") << false;
    QTest::newRow("blank inside") << QStringLiteral("api2 .example") << false;
    QTest::newRow("path") << QStringLiteral("api2.tovra.example/evil") << false;
    QTest::newRow("query") << QStringLiteral("api2.tovra.example?x=1") << false;
    QTest::newRow("fragment") << QStringLiteral("api2.tovra.example#x") << false;
    QTest::newRow("user info") << QStringLiteral("user@api2.tovra.example") << false;
    QTest::newRow("scheme") << QStringLiteral("https://api2.tovra.example") << false;
    QTest::newRow("port zero") << QStringLiteral("h.example:0") << false;
    QTest::newRow("port too big") << QStringLiteral("h.example:65536") << false;
    QTest::newRow("port not a number") << QStringLiteral("h.example:https") << false;
    QTest::newRow("empty port") << QStringLiteral("h.example:") << false;
    // QString's number conversion reads "+443" as 443, so converting and checking the range is not
    // enough to refuse this row.
    QTest::newRow("signed port") << QStringLiteral("h.example:+443") << false;
    QTest::newRow("no host") << QStringLiteral(":443") << false;
    QTest::newRow("two ports") << QStringLiteral("h.example:1:2") << false;
    QTest::newRow("empty label") << QStringLiteral("h..example") << false;
    QTest::newRow("trailing dot") << QStringLiteral("h.example.") << false;
    QTest::newRow("label starts with hyphen") << QStringLiteral("-h.example") << false;
    QTest::newRow("underscore") << QStringLiteral("h_x.example") << false;
    QTest::newRow("non-ASCII") << QStringLiteral("пример.рф") << false;
    // Each label here would do as a host name label. The row is refused only if a dotted,
    // all-number text is held to the IPv4 limit of 255 per part.
    QTest::newRow("bad IPv4") << QStringLiteral("300.1.1.1") << false;
    // Without brackets the last colon could just as well start a port.
    QTest::newRow("IPv6 without brackets") << QStringLiteral("2001:db8::1") << false;
    QTest::newRow("bad IPv6") << QStringLiteral("[2001:db8::g]") << false;
    QTest::newRow("IPv6 with zone") << QStringLiteral("[fe80::1%25eth0]") << false;
    QTest::newRow("IPv6 with blanks") << QStringLiteral("[ ::]:443") << false;
    QTest::newRow("IPv6 with line feeds") << QStringLiteral("[\n\n::]") << false;
    // An accepted row among the refused ones: dots are allowed inside brackets, where the last 32
    // bits may be written as an IPv4 address.
    QTest::newRow("IPv6 with embedded IPv4") << QStringLiteral("[::ffff:192.0.2.1]") << true;
    QTest::newRow("percent") << QStringLiteral("h%2Eexample") << false;
    QTest::newRow("backslash") << QStringLiteral("h.example\\evil") << false;
    // A DNS label may have 63 characters, and this one has 64.
    QTest::newRow("label too long") << QString(64, QLatin1Char('a')) + QStringLiteral(".example") << false;
}

void TestHostDocument::authority()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QCOMPARE(HostDocument::isValidAuthority(text), valid);
}

void TestHostDocument::alternateBase()
{
    QCOMPARE(HostDocument::alternateBase(QStringLiteral("api2.tovra.example:8443")), QUrl(QStringLiteral("https://api2.tovra.example:8443")));
    // The host comes back in lower case, so two spellings of one host give equal addresses.
    QCOMPARE(HostDocument::alternateBase(QStringLiteral("API2.Tovra.Example")).host(), QStringLiteral("api2.tovra.example"));
    // Brackets belong to the URL's text and not to the host: host() gives "::1" and the port is
    // kept apart from it.
    const QUrl v6 = HostDocument::alternateBase(QStringLiteral("[::1]:8443"));
    QCOMPARE(v6.host(), QStringLiteral("::1"));
    QCOMPARE(v6.port(), 8443);
    // The base has no path, yet resolving the relative "api/config" still puts a slash after the
    // port.
    QCOMPARE(v6.resolved(QUrl(QStringLiteral("api/config"))), QUrl(QStringLiteral("https://[::1]:8443/api/config")));
}

void TestHostDocument::malformedDocumentIsAFormatError()
{
    // Has to be set before the call that warns. It also makes the warning compulsory: the test
    // fails if no message with this beginning arrives.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Fallback host document does not hold a host address")));
    try {
        HostDocument::alternateBase(QStringLiteral("evil.example/steal?x="));
        // Reached only when nothing was thrown.
        QFAIL("a malformed document was accepted");
    } catch (const AppError &error) {
        QCOMPARE(error.kind(), AppError::Kind::Format);
        QCOMPARE(error.text(), HostDocument::malformedMessage());
        // The literal repeats the wording on purpose of the comparison above: that one alone would
        // still pass if malformedMessage() itself changed.
        QCOMPARE(error.text(), QStringLiteral("The alternate server address is malformed"));
    }
}

QTEST_GUILESS_MAIN(TestHostDocument)
#include "tst_hostdocument.moc"
