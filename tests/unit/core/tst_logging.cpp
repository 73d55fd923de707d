/*
 * Checks the file log from the message handler down to the bytes on disk: rotation within a size
 * limit, the echo to the earlier handler, and the removal of secrets from every line. Most tests
 * install the log over a fresh folder, write through the logging categories and read the file
 * back. The handler, the echo switch and the registered secrets belong to the whole process, so
 * they outlive a single test; the tests that swap the handler put the former one back.
 */
#include "core/logging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestLogging : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void writesAndRotates();
    void stderrOnlyWhenEchoing();
    void redacts_data();
    void redacts();
    void fileAndStderrGetRedactedLines();
    void unwritableFolderKeepsStderrQuiet();
    void oversizedOldLogsAreCut();
};

namespace {

// Shared by the tests and not emptied between them; a test that compares the whole list must start
// from an empty one.
QStringList passedOn; // what reached the handler before the file log

void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn.append(message);
}

// Gives an empty text when the file cannot be opened, so a caller looking for a line fails on that
// check.
QByteArray fileText()
{
    QFile file(Logging::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestLogging::writesAndRotates()
{
    QTemporaryDir dir;
    // At most 400 bytes a file, with two older files kept beside the current one.
    Logging::installFileLog(dir.path(), 400, 2);
    QCOMPARE(Logging::logFilePath(), QDir(dir.path()).filePath(QStringLiteral("tovra.log")));
    // The category and text of these lines alone come to over 1000 bytes, more than two files can
    // hold, so both ".1" and ".2" must appear.
    for (int i = 0; i < 40; ++i)
        qCInfo(lcConnection) << "line" << i;

    QFile current(Logging::logFilePath());
    QVERIFY(current.open(QIODevice::ReadOnly));
    const QByteArray text = current.readAll();
    QVERIFY(text.contains("tovra.connection: line 39"));
    QVERIFY(current.size() <= 400);
    QVERIFY(QFile::exists(Logging::logFilePath() + QStringLiteral(".1")));
    QVERIFY(QFile::exists(Logging::logFilePath() + QStringLiteral(".2")));
    // The oldest file is dropped on rotation and not moved on to a third number.
    QVERIFY(!QFile::exists(Logging::logFilePath() + QStringLiteral(".3")));
}

void TestLogging::stderrOnlyWhenEchoing()
{
    QTemporaryDir dir;
    // Must come before installFileLog(), which passes echoed lines on to the handler it finds in
    // place.
    const QtMessageHandler before = qInstallMessageHandler(recordingHandler);
    Logging::installFileLog(dir.path());

    Logging::setEchoToStderr(false);
    qCWarning(lcService) << "quiet line";
    Logging::setEchoToStderr(true);
    qCWarning(lcService) << "echoed line";
    qInstallMessageHandler(before);

    // The list holds the bare message: the level and category seen in the file are added for the
    // file only.
    QCOMPARE(passedOn, QStringList{QStringLiteral("echoed line")});
    const QByteArray text = fileText();
    QVERIFY(text.contains("warning tovra.service: quiet line"));
    QVERIFY(text.contains("warning tovra.service: echoed line"));
}

void TestLogging::redacts_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");

    // Never registered as a secret: a base64 key of 44 characters is recognised by its shape
    // alone.
    const QString key = QStringLiteral("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=");
    QTest::newRow("registered token") << QStringLiteral("header token: zq22sstyl4uaqsuf5o sent") << QStringLiteral("header token: <redacted> sent");
    // Registered values are replaced wherever they occur, without regard to word limits.
    QTest::newRow("token inside a word") << QStringLiteral("idqx01kcfah9ynbgek5kuq") << QStringLiteral("id<redacted>id");
    QTest::newRow("bare key") << QStringLiteral("key ") + key + QStringLiteral(" end") << QStringLiteral("key <redacted> end");
    // This value does not look like a key, so the name "PrivateKey" has to give it away. The value
    // ends at the line break, and the DNS line stays.
    QTest::newRow("configuration text")
        << QStringLiteral("[Interface]\nAddress=10.0.0.2/32\nPrivateKey=not-base64-at-all\nDNS=1.1.1.1")
        << QStringLiteral("[Interface]\nAddress=10.0.0.2/32\nPrivateKey=<redacted>\nDNS=1.1.1.1");
    // The quotes around a text value stay and a number is replaced whole, while a member with a
    // harmless name, such as the region, keeps its value.
    QTest::newRow("json members") << QStringLiteral(R"({"private_key": "abc", "token":"t0k3n", "code": 123456, "region": "nl"})")
                                  << QStringLiteral(R"({"private_key": "<redacted>", "token":"<redacted>", "code": <redacted>, "region": "nl"})");
    // QDebug puts a backslash before each inner quote, so the member has to be found in this form
    // as well.
    QTest::newRow("json as QDebug quotes it") << QStringLiteral(R"("{\"code\":\"4711\",\"x\":1}")")
                                              << QStringLiteral(R"("{\"code\":\"<redacted>\",\"x\":1}")");
    // The value ends at the next "&", which leaves device_id readable.
    QTest::newRow("query items") << QStringLiteral("GET /api/verify-code?email=a%40b&code=987654&device_id=w")
                                 << QStringLiteral("GET /api/verify-code?email=a%40b&code=<redacted>&device_id=w");
    // "code" and "token" are ordinary words here, with no value assigned to them, so nothing is
    // removed.
    QTest::newRow("ordinary line") << QStringLiteral("Get config: 200 (code path ok, token count 3)")
                                   << QStringLiteral("Get config: 200 (code path ok, token count 3)");
    // redacts() hands both "abc" and "12" to addSecret(), which must ignore them: otherwise common
    // short texts would vanish from the log.
    QTest::newRow("short values are not registered") << QStringLiteral("abc 12") << QStringLiteral("abc 12");
}

void TestLogging::redacts()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // Runs again for each row, so registering the same secret twice must do no harm.
    Logging::addSecret(QStringLiteral("zq22sstyl4uaqsuf5o"));
    Logging::addSecret(QStringLiteral("abc"));
    Logging::addSecret(QStringLiteral("12"));
    QCOMPARE(Logging::redact(line), expected);
}

void TestLogging::fileAndStderrGetRedactedLines()
{
    QTemporaryDir dir;
    Logging::installFileLog(dir.path());
    Logging::addSecret(QStringLiteral("s3cr3t-value-42"));
    // The secret goes in twice: inside a QString, which QDebug quotes and escapes, and inside a
    // plain C string, which it writes as it is.
    qCWarning(lcService) << "answer" << QStringLiteral("{\"token\": \"s3cr3t-value-42\"}") << "for s3cr3t-value-42";
    QFile current(Logging::logFilePath());
    QVERIFY(current.open(QIODevice::ReadOnly));
    const QByteArray text = current.readAll();
    QVERIFY2(text.contains("tovra.service: answer"), text.constData());
    QVERIFY2(!text.contains("s3cr3t"), text.constData());
}

void TestLogging::unwritableFolderKeepsStderrQuiet()
{
    QTemporaryDir dir;
    // A file where the folder should be: not writable, even for root.
    const QString blocked = dir.filePath(QStringLiteral("logs"));
    QFile file(blocked);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    // Removes the line that stderrOnlyWhenEchoing() left behind.
    passedOn.clear();
    const QtMessageHandler before = qInstallMessageHandler(recordingHandler);
    Logging::setEchoToStderr(false);
    Logging::installFileLog(blocked);
    Logging::addSecret(QStringLiteral("s3cr3t-value-43"));
    // With no file to write to and the echo off, this line is lost; it must not turn up on stderr
    // instead.
    qCWarning(lcService) << "quiet line";
    Logging::setEchoToStderr(true);
    qCWarning(lcService) << "asked-for line with s3cr3t-value-43";
    qInstallMessageHandler(before);

    // Redaction has to work without a log file too, since echoed lines still leave the program.
    QCOMPARE(passedOn, QStringList{QStringLiteral("asked-for line with <redacted>")});
}

void TestLogging::oversizedOldLogsAreCut()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("tovra.log"));
    // Logs of megabytes where a few hundred bytes are the limit.
    for (const QString &name : {path, path + QStringLiteral(".1")}) {
        // Closed at the end of each round, so both files are complete on disk before the log is
        // installed.
        QFile old(name);
        QVERIFY(old.open(QIODevice::WriteOnly));
        // Every line ends with the file's own name, which shows later that each file kept its own
        // lines. Each file grows to over 2 MB.
        for (int i = 0; i < 100000; ++i)
            old.write("old line " + QByteArray::number(i) + " of " + QFile::encodeName(name) + '\n');
    }

    // Old files are cut here, at installation, before any new line is written.
    Logging::installFileLog(dir.path(), 400, 2);
    for (const QString &name : {path, path + QStringLiteral(".1")}) {
        QFile kept(name);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        const QByteArray text = kept.readAll();
        QVERIFY2(text.size() <= 400, qPrintable(QStringLiteral("%1 holds %2 bytes").arg(name).arg(text.size())));
        // The newest whole lines stay.
        QVERIFY(text.startsWith("old line "));
        // The cut takes lines from the front, so the last one written, number 99999, has to
        // survive.
        QVERIFY(text.endsWith("old line 99999 of " + QFile::encodeName(name) + '\n'));
    }
    // Rotation goes on from there within the limit.
    for (int i = 0; i < 40; ++i)
        qCInfo(lcConnection) << "new line" << i;
    // Looks at every file in the folder, so those made by the new rotation are measured too.
    for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
        QVERIFY2(QFileInfo(dir.filePath(name)).size() <= 400, qPrintable(name));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
