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
};

namespace {

QStringList passedOn; // what reached the handler before the file log

void recordingHandler(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn.append(message);
}

QByteArray fileText()
{
    QFile file(Logging::logFilePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

void TestLogging::writesAndRotates()
{
    QTemporaryDir dir;
    Logging::installFileLog(dir.path(), 400, 2);
    QCOMPARE(Logging::logFilePath(), QDir(dir.path()).filePath(QStringLiteral("tovra.log")));
    for (int i = 0; i < 40; ++i)
        qCInfo(lcConnection) << "line" << i;

    QFile current(Logging::logFilePath());
    QVERIFY(current.open(QIODevice::ReadOnly));
    const QByteArray text = current.readAll();
    QVERIFY(text.contains("tovra.connection: line 39"));
    QVERIFY(current.size() <= 400);
    QVERIFY(QFile::exists(Logging::logFilePath() + QStringLiteral(".1")));
    QVERIFY(QFile::exists(Logging::logFilePath() + QStringLiteral(".2")));
    QVERIFY(!QFile::exists(Logging::logFilePath() + QStringLiteral(".3")));
}

void TestLogging::stderrOnlyWhenEchoing()
{
    QTemporaryDir dir;
    const QtMessageHandler before = qInstallMessageHandler(recordingHandler);
    Logging::installFileLog(dir.path());

    Logging::setEchoToStderr(false);
    qCWarning(lcService) << "quiet line";
    Logging::setEchoToStderr(true);
    qCWarning(lcService) << "echoed line";
    qInstallMessageHandler(before);

    QCOMPARE(passedOn, QStringList{QStringLiteral("echoed line")});
    const QByteArray text = fileText();
    QVERIFY(text.contains("warning tovra.service: quiet line"));
    QVERIFY(text.contains("warning tovra.service: echoed line"));
}

QTEST_GUILESS_MAIN(TestLogging)
#include "tst_logging.moc"
