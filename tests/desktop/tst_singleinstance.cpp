#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Two starts of the real program against the same preferences: the second
// shows the first one's window and ends with 0; a first start that died
// leaves nothing in the way of the next.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void secondStartShowsFirstWindow();
    void crashedFirstDoesNotBlock();

private:
    // Starts the program hidden against the in-process demo service and
    // waits until it runs its start-up.
    bool startFirst(QProcess &process);
    int runSecond(QByteArray *output);

    QString m_program;
    QTemporaryDir m_home;
};

void TestSingleInstance::initTestCase()
{
    m_program = qEnvironmentVariable("TOVRA_BINARY");
    QVERIFY2(!m_program.isEmpty(), "TOVRA_BINARY is not set");
}

bool TestSingleInstance::startFirst(QProcess &process)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    // --verbose: the stage lines it waits for are diagnostics.
    process.start(m_program, {QStringLiteral("--demo"), QStringLiteral("--hidden"), QStringLiteral("--verbose")});
    if (!process.waitForStarted(10000))
        return false;
    QByteArray seen;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 20000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        seen += process.readAll();
        if (seen.contains("Plugin stage"))
            return true;
    }
    qWarning("first start said: %s", seen.constData());
    return false;
}

int TestSingleInstance::runSecond(QByteArray *output)
{
    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(m_program, {QStringLiteral("--demo"), QStringLiteral("--quit-after"), QStringLiteral("3000"), QStringLiteral("--verbose")});
    if (!second.waitForFinished(30000)) {
        second.kill();
        second.waitForFinished();
        return -1;
    }
    *output = second.readAll();
    return second.exitStatus() == QProcess::NormalExit ? second.exitCode() : -1;
}

void TestSingleInstance::secondStartShowsFirstWindow()
{
    QProcess first;
    QVERIFY(startFirst(first));
    QByteArray output;
    QCOMPARE(runSecond(&output), 0);
    QVERIFY2(output.contains("already running"), output.constData());
    QByteArray firstSays;
    QTRY_VERIFY_WITH_TIMEOUT((firstSays += first.readAll()).contains("Started again: showing the window"), 5000);

    // The first one quits cleanly on a request to quit.
    ::kill(pid_t(first.processId()), SIGTERM);
    QVERIFY(first.waitForFinished(10000));
    QCOMPARE(first.exitCode(), 0);
}

void TestSingleInstance::crashedFirstDoesNotBlock()
{
    QProcess first;
    QVERIFY(startFirst(first));
    first.kill(); // SIGKILL: the lock file and the socket stay behind
    QVERIFY(first.waitForFinished(10000));

    // The next start is a first start of its own: it runs (and quits after
    // its time) instead of looking for a window that is gone.
    QByteArray output;
    QCOMPARE(runSecond(&output), 0);
    QVERIFY2(!output.contains("already running") && !output.contains("does not answer"), output.constData());
    QVERIFY2(output.contains("Plugin stage"), output.constData());
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
