#include "control/instancefolder.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

// The real program's instance socket. Two starts against the same
// preferences: the second shows the first one's window and ends with 0; a
// first start that died, or an empty lock, leaves nothing in the way of the
// next. tovractl asks the running client for its stage and connects and
// disconnects it.
class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void secondStartShowsFirstWindow();
    void crashedFirstDoesNotBlock();
    void emptyLockDoesNotBlock();
    void tovractlDrivesTheClient();
    void tovractlReportsFailedConnect();
    void tovractlRefusedDuringStartUp();
    void tovractlWithoutClient();

private:
    QProcessEnvironment environment(const QString &misbehave = {}) const;
    // Starts the program hidden against the in-process demo service and
    // waits until it runs its start-up.
    bool startFirst(QProcess &process, const QString &misbehave = {});
    int runSecond(QByteArray *output);
    // Runs tovractl with `arguments`; its exit code, or -1 when it hung.
    int tovractl(const QStringList &arguments, QByteArray *out, QByteArray *err = nullptr);
    static void quit(QProcess &process);

    QString m_program;
    QString m_tovractl;
    std::unique_ptr<QTemporaryDir> m_home;
};

void TestSingleInstance::initTestCase()
{
    m_program = qEnvironmentVariable("TOVRA_BINARY");
    m_tovractl = qEnvironmentVariable("TOVRACTL_BINARY");
    QVERIFY2(!m_program.isEmpty() && !m_tovractl.isEmpty(), "TOVRA_BINARY or TOVRACTL_BINARY is not set");
}

void TestSingleInstance::init()
{
    // Each case its own preferences and its own session runtime folder.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("run"))));
    QCOMPARE(::chmod(QFile::encodeName(m_home->filePath(QStringLiteral("run"))).constData(), 0700), 0);
}

QProcessEnvironment TestSingleInstance::environment(const QString &misbehave) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    if (!misbehave.isEmpty())
        env.insert(QStringLiteral("TOVRA_DEMO_MISBEHAVE"), misbehave);
    return env;
}

void TestSingleInstance::quit(QProcess &process)
{
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

bool TestSingleInstance::startFirst(QProcess &process, const QString &misbehave)
{
    process.setProcessEnvironment(environment(misbehave));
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
    second.setProcessEnvironment(environment());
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

    // Lock and socket are in the session's runtime folder, which only this
    // user can enter.
    const QDir folder(m_home->filePath(QStringLiteral("run/tovra")));
    QCOMPARE(QFileInfo(folder.path()).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeOther), 0);
    QCOMPARE(folder.entryList({QStringLiteral("*.lock")}, QDir::Files).size(), 1);
    QCOMPARE(folder.entryList({QStringLiteral("*.sock")}, QDir::System).size(), 1);

    // The first one quits cleanly on a request to quit.
    quit(first);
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

void TestSingleInstance::emptyLockDoesNotBlock()
{
    // What a crash between making the lock and writing its owner leaves
    // (and what another user could once plant in the shared /tmp).
    const QString preferences = m_home->filePath(QStringLiteral("config/Tovra/preferences.ini"));
    const QString folder = m_home->filePath(QStringLiteral("run/tovra"));
    QVERIFY(QDir().mkpath(folder));
    QFile lock(QFile::decodeName(InstanceFolder::lockPath(QFile::encodeName(folder).toStdString(), QFile::encodeName(preferences).toStdString()).c_str()));
    QVERIFY(lock.open(QIODevice::WriteOnly));
    lock.close();

    QByteArray output;
    QCOMPARE(runSecond(&output), 0);
    QVERIFY2(!output.contains("does not answer") && output.contains("Plugin stage"), output.constData());
}

int TestSingleInstance::tovractl(const QStringList &arguments, QByteArray *out, QByteArray *err)
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(m_tovractl, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    *out = process.readAllStandardOutput();
    const QByteArray errors = process.readAllStandardError();
    if (err)
        *err = errors;
    else if (!errors.isEmpty())
        qWarning("tovractl %s: %s", qPrintable(arguments.join(QLatin1Char(' '))), errors.constData());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

void TestSingleInstance::tovractlDrivesTheClient()
{
    QProcess client;
    QVERIFY(startFirst(client));
    QByteArray out;

    // Offscreen there is no tray, so the status line carries that tip.
    QTRY_VERIFY_WITH_TIMEOUT(tovractl({QStringLiteral("status")}, &out) == 0 && out.startsWith("waitingConnection: This desktop shows no tray icon"), 20000);
    QCOMPARE(tovractl({QStringLiteral("connect"), QStringLiteral("--wait")}, &out), 0);
    QCOMPARE(out, QByteArray("connected (traffic 0 B)\n"));
    QCOMPARE(tovractl({QStringLiteral("connect")}, &out), 0);
    QCOMPARE(out, QByteArray("already connected (traffic 0 B)\n"));

    // Several askers are served at once: one follows a disconnect while
    // another asks for the stage.
    QLocalSocket follower;
    follower.connectToServer(m_home->filePath(QStringLiteral("run/tovra/")) +
                             QString::fromStdString(InstanceFolder::instanceKey(
                                 QFile::encodeName(m_home->filePath(QStringLiteral("config/Tovra/preferences.ini"))).toStdString())) +
                             QStringLiteral(".sock"));
    QVERIFY(follower.waitForConnected(5000));
    follower.write("disconnect\n");
    QByteArray followed;
    QTRY_VERIFY_WITH_TIMEOUT((followed += follower.readAll()).contains("\"stage\":\"disconnected\""), 20000);
    QVERIFY2(followed.startsWith("{\"stage\":\"connected\""), followed.constData());
    QVERIFY2(followed.contains("\"result\":\"started\""), followed.constData());
    QCOMPARE(tovractl({QStringLiteral("status"), QStringLiteral("--json")}, &out), 0);
    const QJsonObject status = QJsonDocument::fromJson(out).object();
    QCOMPARE(status.value(QStringLiteral("stage")).toString(), QStringLiteral("disconnected"));
    QCOMPARE(status.value(QStringLiteral("busy")).type(), QJsonValue::Bool);
    QCOMPARE(status.value(QStringLiteral("traffic")).toString(), QStringLiteral("0 B"));

    // The window's own quit still works after all that.
    quit(client);
    QCOMPARE(client.exitCode(), 0);
}

void TestSingleInstance::tovractlReportsFailedConnect()
{
    QProcess client;
    QVERIFY(startFirst(client, QStringLiteral("/api/config=500")));
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT(tovractl({QStringLiteral("status")}, &out) == 0 && out.startsWith("noConnection"), 20000);
    QCOMPARE(tovractl({QStringLiteral("connect"), QStringLiteral("--wait"), QStringLiteral("--json")}, &out), 1);
    const QList<QByteArray> lines = out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    QCOMPARE(QJsonDocument::fromJson(lines.first()).object().value(QStringLiteral("result")).toString(), QStringLiteral("started"));
    const QJsonObject last = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(last.value(QStringLiteral("stage")).toString(), QStringLiteral("noConnection"));
    QVERIFY2(!last.value(QStringLiteral("tip")).toString().isEmpty(), lines.last().constData());
    quit(client);
}

void TestSingleInstance::tovractlRefusedDuringStartUp()
{
    // The first configuration never comes while the client asks for it (its
    // own time limit is seconds away), so it is still starting up.
    QProcess client;
    QVERIFY(startFirst(client, QStringLiteral("/api/config=hold")));
    QByteArray out;
    QCOMPARE(tovractl({QStringLiteral("connect")}, &out), 4);
    QVERIFY2(out.startsWith("refused (initializing)"), out.constData());
    QCOMPARE(tovractl({QStringLiteral("disconnect"), QStringLiteral("--json")}, &out), 4);
    QCOMPARE(QJsonDocument::fromJson(out).object().value(QStringLiteral("reason")).toString(), QStringLiteral("initializing"));
    quit(client);
}

void TestSingleInstance::tovractlWithoutClient()
{
    QByteArray out;
    QByteArray err;
    QCOMPARE(tovractl({QStringLiteral("status")}, &out, &err), 3);
    QVERIFY2(err.contains("not running"), err.constData());
    QCOMPARE(tovractl({QStringLiteral("connect"), QStringLiteral("--timeout"), QStringLiteral("0")}, &out, &err), 2);
    QCOMPARE(tovractl({QStringLiteral("status"), QStringLiteral("--wait")}, &out, &err), 2);
}

QTEST_GUILESS_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
