/*
 * Feeds prepared answer bytes to an HttpAnswerReader and checks how it ends, which status it read
 * and which body it gathered. Each data row holds the bytes, the reader's settings and the
 * expected result; answers() passes them to readAll(), which builds a fresh reader for every run,
 * feeds it, reports the end of the connection if the row asks for it, and copies the result out. A
 * separate test grows the head, because its size depends on the reader's own limit.
 */
#include "service/httpanswerreader.h"

#include <QTest>

// The reader of an HTTP/1.x answer: every framing, the bounds, and the
// malformed answers it must refuse, each fed whole and one byte at a time
// (a connection may cut an answer anywhere).
class TestHttpAnswerReader : public QObject
{
    Q_OBJECT

public:
    // The reader has one failed state and a separate flag for size; the rows fold both into one
    // value. TooLarge means State::Failed with tooLarge() set, Failed the same state with the flag
    // clear.
    enum class End { Done, Failed, TooLarge };
    Q_ENUM(End)

private Q_SLOTS:
    void answers_data();
    void answers();
    void headIsBounded();
};

namespace {

using End = TestHttpAnswerReader::End;
using State = HttpAnswerReader::State;

struct Read {
    State state;
    bool tooLarge;
    int status;
    QByteArray body;
};

Read readAll(const QByteArray &answer, bool closes, qint64 maxBody, bool head, bool bytewise)
{
    HttpAnswerReader reader(maxBody, head);
    if (bytewise) {
        // The view covers one local byte that is gone on the next pass, so the reader must copy
        // what it still needs during feed(). Feeding goes on after an answer is complete or
        // refused, and late bytes must not change the result.
        for (char c : answer)
            reader.feed(QByteArrayView(&c, 1));
    } else {
        reader.feed(answer);
    }
    // Reported only after the last byte: for a body without a length this turns the bytes so far
    // into a finished answer, while inside a head, a counted body or chunks it makes the answer a
    // failure.
    if (closes)
        reader.closed();
    return {reader.state(), reader.tooLarge(), reader.status(), reader.body()};
}

} // namespace

void TestHttpAnswerReader::answers_data()
{
    // Rows must stream their values in this order and with exactly these types. That is why bounds
    // are written qint64(10) and answers made of a single literal are wrapped in QByteArray: a
    // bare literal would be stored as a QString.
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closes"); // the connection ends after the bytes
    QTest::addColumn<qint64>("maxBody");
    QTest::addColumn<bool>("head");   // the answer to a HEAD request
    QTest::addColumn<End>("end");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");

    const qint64 any = -1;
    const QByteArray ok = "HTTP/1.1 200 OK\r\n";

    // Framings
    QTest::newRow("Content-Length") << ok + "Content-Type: application/json\r\nContent-Length: 10\r\n\r\n{\"a\":\"bc\"}" << false << any << false << End::Done << 200
                                    << QByteArray("{\"a\":\"bc\"}");
    QTest::newRow("bytes after the length are not the body") << ok + "Content-Length: 2\r\n\r\nokEXTRA" << false << any << false << End::Done << 200 << QByteArray("ok");
    // The sizes are hexadecimal: 4 gives "Wiki", A gives the 10 bytes "pedia 1234", 14 in all. The
    // extension after the semicolon, the blank after A and the trailer field leave no trace in the
    // body.
    QTest::newRow("chunked, extension and trailer") << ok + "Transfer-Encoding: chunked\r\n\r\n4;name=\"x\"\r\nWiki\r\nA \r\npedia 1234\r\n0\r\nX-Sum: 1\r\n\r\n" << false
                                                    << any << false << End::Done << 200 << QByteArray("Wikipedia 1234");
    QTest::newRow("chunked wins over a length") << ok + "Content-Length: 1\r\nTransfer-Encoding: Chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n" << false << any << false
                                                << End::Done << 200 << QByteArray("ab");
    QTest::newRow("to the end of the connection") << QByteArray("HTTP/1.0 503 Unavailable\r\n\r\ndown") << true << any << false << End::Done << 503
                                                  << QByteArray("down");
    QTest::newRow("empty body by length") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n") << false << any << false << End::Done << 404
                                          << QByteArray();
    QTest::newRow("204 has no body") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << any << false << End::Done << 204 << QByteArray();
    QTest::newRow("HEAD answer has no body") << ok + "Content-Length: 100\r\n\r\n" << false << any << true << End::Done << 200 << QByteArray();
    // Both 1xx heads are dropped and the status is the 200 of the third one; a 101 is the
    // exception and is refused in a row below.
    QTest::newRow("interim answers skipped") << "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </a>\r\n\r\n" + ok + "Content-Length: 2\r\n\r\nok"
                                             << false << any << false << End::Done << 200 << QByteArray("ok");
    QTest::newRow("bare line feeds") << QByteArray("HTTP/1.1 200 OK\nContent-Length: 2\n\nok") << false << any << false << End::Done << 200 << QByteArray("ok");
    QTest::newRow("folded header line") << ok + "X-Long: a\r\n b\r\nContent-Length: 2\r\n\r\nok" << false << any << false << End::Done << 200 << QByteArray("ok");
    QTest::newRow("repeated equal lengths") << ok + "Content-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok" << false << any << false << End::Done << 200
                                            << QByteArray("ok");

    // Bounds
    QTest::newRow("announced length above the bound") << ok + "Content-Length: 11\r\n\r\n" << false << qint64(10) << false << End::TooLarge << 200 << QByteArray();
    QTest::newRow("length at the bound") << ok + "Content-Length: 10\r\n\r\n0123456789" << false << qint64(10) << false << End::Done << 200
                                         << QByteArray("0123456789");
    // 6 + 5 = 11 bytes against a bound of 10: each chunk fits alone, so the sum has to be checked.
    QTest::newRow("chunks above the bound") << ok + "Transfer-Encoding: chunked\r\n\r\n6\r\n012345\r\n5\r\n67890\r\n0\r\n\r\n" << false << qint64(10) << false
                                            << End::TooLarge << 200 << QByteArray();
    // Nothing announces this size and the connection stays open, so the eleventh byte itself must
    // trigger the refusal.
    QTest::newRow("unframed body above the bound") << ok + "\r\n0123456789A" << false << qint64(10) << false << End::TooLarge << 200 << QByteArray();

    // Malformed or cut short
    QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH_9.2\r\n") << false << any << false << End::Failed << 0 << QByteArray();
    // The status stays 0 when the status line itself is refused; answers that fail further on keep
    // the status already read.
    QTest::newRow("status not three digits") << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << false << any << false << End::Failed << 0 << QByteArray();
    QTest::newRow("header without a colon") << ok + "Content-Length 2\r\n\r\nok" << false << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("blank before the colon") << ok + "Content-Length : 2\r\n\r\nok" << false << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("lengths that disagree") << ok + "Content-Length: 2\r\nContent-Length: 3\r\n\r\nokk" << false << any << false << End::Failed << 200
                                           << QByteArray();
    QTest::newRow("signed length") << ok + "Content-Length: +2\r\n\r\nok" << false << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("compressed transfer") << ok + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" << false << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("chunk size not hex") << ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n" << false << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("chunk longer than its size") << ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n" << false << any << false << End::Failed << 200
                                                << QByteArray();
    QTest::newRow("unasked protocol switch") << QByteArray("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\n\r\n") << false << any << false << End::Failed
                                             << 101 << QByteArray();
    QTest::newRow("closed in the head") << ok + "Content-Le" << true << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("closed in a length body") << ok + "Content-Length: 10\r\n\r\n01234" << true << any << false << End::Failed << 200 << QByteArray();
    // The one chunk is complete, but without the closing chunk of size 0 the end of the connection
    // counts as a cut.
    QTest::newRow("closed in the chunks") << ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n" << true << any << false << End::Failed << 200 << QByteArray();
    QTest::newRow("closed before a byte") << QByteArray() << true << any << false << End::Failed << 0 << QByteArray();
}

void TestHttpAnswerReader::answers()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closes);
    QFETCH(qint64, maxBody);
    QFETCH(bool, head);
    QFETCH(End, end);
    QFETCH(int, status);
    QFETCH(QByteArray, body);

    for (const bool bytewise : {false, true}) {
        const Read read = readAll(answer, closes, maxBody, head, bytewise);
        const QByteArray how = bytewise ? "byte by byte" : "whole";
        QVERIFY2(read.state == (end == End::Done ? State::Done : State::Failed), how);
        QVERIFY2(read.tooLarge == (end == End::TooLarge), how);
        QCOMPARE(read.status, status);
        if (end == End::Done)
            QCOMPARE(read.body, body);
    }
}

void TestHttpAnswerReader::headIsBounded()
{
    // A server that sends headers without end is cut off at the bound, not
    // held in memory until the connection ends.
    HttpAnswerReader reader(-1);
    reader.feed("HTTP/1.1 200 OK\r\n");
    const QByteArray line = "X-Padding: " + QByteArray(1000, 'x') + "\r\n";
    int lines = 0;
    // Each line has 11 + 1000 + 2 = 1013 bytes. Only lines after which the reader still waits for
    // more head are counted. The limit of 1000 ends the loop even for a reader without a bound,
    // which the next check would then catch.
    while (reader.feed(line) == State::Head && lines < 1000)
        ++lines;
    QCOMPARE(reader.state(), State::Failed);
    QVERIFY(qsizetype(lines) * line.size() <= HttpAnswerReader::maxHeadBytes);

    // The same bound for a single header line that does not end: 17 bytes of status line and 11 of
    // name come on top of maxHeadBytes.
    HttpAnswerReader endless(-1);
    QCOMPARE(endless.feed("HTTP/1.1 200 OK\r\nX-Endless: " + QByteArray(HttpAnswerReader::maxHeadBytes, 'y')), State::Failed);
}

QTEST_GUILESS_MAIN(TestHttpAnswerReader)
#include "tst_httpanswerreader.moc"
