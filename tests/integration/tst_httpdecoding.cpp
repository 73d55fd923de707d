/*
 * Checks how an answer's Content-Type is split into media type and charset, and how the two choose
 * the decoding of the body. The first table covers the splitting alone, the second the whole way
 * from bytes to text. A known charset decides first, then the media type: UTF-8 for
 * application/json, Latin-1 for the rest of the tested types. Besides the text, decoding reports
 * whether the bytes were well formed.
 */
#include "service/http.h"

#include <QTest>

// Decoding of answer bodies by the Content-Type's charset.
class TestHttpDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void contentTypeParts_data();
    void contentTypeParts();
    void decodeBody_data();
    void decodeBody();
};

void TestHttpDecoding::contentTypeParts_data()
{
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("mediaType");
    QTest::addColumn<QString>("charset");

    // A null and an empty QString compare equal, so this row accepts either for a missing part.
    QTest::newRow("absent") << QString() << QString() << QString();
    QTest::newRow("bare json") << QStringLiteral("application/json") << QStringLiteral("application/json") << QString();
    // The media type is put in lower case while the charset keeps its spelling; blanks around the
    // semicolon and the equals sign are dropped from both.
    QTest::newRow("case and blanks") << QStringLiteral(" Application/JSON ; Charset = UTF-8 ") << QStringLiteral("application/json") << QStringLiteral("UTF-8");
    QTest::newRow("quoted charset") << QStringLiteral("text/plain; format=flowed; charset=\"koi8-r\"") << QStringLiteral("text/plain") << QStringLiteral("koi8-r");
    QTest::newRow("other parameters only") << QStringLiteral("text/html; q=1") << QStringLiteral("text/html") << QString();
}

void TestHttpDecoding::contentTypeParts()
{
    QFETCH(QString, contentType);
    QFETCH(QString, mediaType);
    QFETCH(QString, charset);
    QCOMPARE(Http::mediaType(contentType), mediaType);
    QCOMPARE(Http::charset(contentType), charset);
}

void TestHttpDecoding::decodeBody_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("contentType");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    const QByteArray utf8 = QStringLiteral("Германия").toUtf8();
    // The same word in windows-1251, one byte per letter: 8 bytes, against 16 in UTF-8. It is not
    // well-formed UTF-8, so the row using it passes only if the named charset is obeyed.
    const QByteArray cp1251("\xC3\xE5\xF0\xEC\xE0\xED\xE8\xFF");
    const QString german = QStringLiteral("Германия");

    QTest::newRow("json without charset is UTF-8") << utf8 << QStringLiteral("application/json") << german << true;
    // Latin-1 gives a character to every byte, so the 16 bytes become 16 wrong characters but
    // still count as valid.
    QTest::newRow("other type without charset is Latin-1") << utf8 << QStringLiteral("text/plain") << QString::fromLatin1(utf8) << true;
    QTest::newRow("no Content-Type is Latin-1") << utf8 << QString() << QString::fromLatin1(utf8) << true;
    // Only the exact type application/json brings the UTF-8 default; a +json suffix does not.
    QTest::newRow("json suffix type is not json") << utf8 << QStringLiteral("application/problem+json") << QString::fromLatin1(utf8) << true;
    QTest::newRow("charset wins over type") << cp1251 << QStringLiteral("application/json; charset=windows-1251") << german << true;
    QTest::newRow("UTF-8 named for text") << utf8 << QStringLiteral("text/plain; charset=utf-8") << german << true;
    QTest::newRow("Latin-1 named for json") << QByteArray("caf\xE9") << QStringLiteral("application/json; charset=ISO-8859-1") << QStringLiteral("café") << true;
    // An unknown charset is treated as if none were named, and does not make the result invalid.
    QTest::newRow("unknown charset: type default") << utf8 << QStringLiteral("application/json; charset=x-no-such") << german << true;
    // The byte C3 opens a two-byte sequence, but a quote follows. Only the broken byte is
    // replaced; the quote survives, so the text keeps its JSON form while valid turns false.
    QTest::newRow("malformed UTF-8 is flagged") << QByteArray("{\"a\":\"\xC3\"}") << QStringLiteral("application/json") << QStringLiteral("{\"a\":\"\uFFFD\"}") << false;
    QTest::newRow("malformed in a named charset") << QByteArray("ok\xFF") << QStringLiteral("text/plain; charset=utf-8") << QStringLiteral("ok\uFFFD") << false;
    QTest::newRow("empty body") << QByteArray() << QStringLiteral("application/json; charset=koi8-r") << QString() << true;
}

void TestHttpDecoding::decodeBody()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, contentType);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const Http::DecodedText decoded = Http::decodeBody(body, contentType);
    // The text is compared for malformed rows too: the caller gets the repaired text together with
    // the flag.
    QCOMPARE(decoded.text, text);
    QCOMPARE(decoded.valid, valid);
}

QTEST_GUILESS_MAIN(TestHttpDecoding)
#include "tst_httpdecoding.moc"
