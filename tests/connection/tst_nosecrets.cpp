/*
 * Runs the demo's connection and account flows with debug logging on, then searches what they
 * wrote for the secrets they handled. The log file and both standard streams go to a temporary
 * directory, while notices and the preferences text are collected in memory. The flows run in an
 * inner scope, so the fixture is gone and its last lines are written before the search. Finally
 * each secret is looked up in each of the collected texts.
 */
#include "controllerfixture.h"

#include "core/logging.h"
#include "service/accountapi.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <unistd.h>

// The demo flows with every logging category at debug level: not one secret
// may reach the log file, stderr, stdout, the preferences file or a notice.
class TestNoSecrets : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void demoFlowsLeakNothing();
};

namespace {

// Sends this process's stdout and stderr to files while it lives.
class StdStreamsToFiles
{
public:
    explicit StdStreamsToFiles(const QString &directory)
        : m_outPath(QDir(directory).filePath(QStringLiteral("stdout.txt")))
        , m_errPath(QDir(directory).filePath(QStringLiteral("stderr.txt")))
    {
        // Text still in the buffers belongs to the old targets, so it is written out before the
        // streams are reopened.
        std::fflush(stdout);
        std::fflush(stderr);
        // Keeps a second descriptor for each original target, since freopen() closes the one in
        // use.
        m_savedOut = ::dup(STDOUT_FILENO);
        m_savedErr = ::dup(STDERR_FILENO);
        std::freopen(qPrintable(m_outPath), "w", stdout);
        std::freopen(qPrintable(m_errPath), "w", stderr);
    }

    ~StdStreamsToFiles() { restore(); }

    void restore()
    {
        // A value of -1 means already restored. The test calls this method itself and the
        // destructor calls it again, so the second call must do nothing.
        if (m_savedOut < 0)
            return;
        // Pushes the last buffered lines into the files; without this they would go to the
        // original streams and be missing from the search.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(m_savedOut, STDOUT_FILENO);
        ::dup2(m_savedErr, STDERR_FILENO);
        ::close(m_savedOut);
        ::close(m_savedErr);
        m_savedOut = m_savedErr = -1;
    }

    QString outPath() const { return m_outPath; }
    QString errPath() const { return m_errPath; }

private:
    QString m_outPath;
    QString m_errPath;
    int m_savedOut = -1;
    int m_savedErr = -1;
};

// A file that cannot be opened gives the same empty result as an empty file, so the caller must
// check separately that something was written.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The public key that pairs with a private key, from wireguard-tools.
QString publicKeyOf(const QString &privateKey)
{
    // Returns an empty string when the tool cannot be started; the caller then leaves this secret
    // out of the search.
    QProcess wg;
    wg.start(QStringLiteral("wg"), {QStringLiteral("pubkey")});
    if (!wg.waitForStarted())
        return {};
    wg.write(privateKey.toLatin1() + '\n');
    // Signals the end of the input, so that wg does not wait for more.
    wg.closeWriteChannel();
    wg.waitForFinished();
    return QString::fromLatin1(wg.readAllStandardOutput()).trimmed();
}

} // namespace

void TestNoSecrets::demoFlowsLeakNothing()
{
    QTemporaryDir logDir;
    // The files are removed afterwards unless the variable is set to a value that is not empty.
    logDir.setAutoRemove(qEnvironmentVariableIsEmpty("TOVRA_KEEP_TEST_FILES"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true"));
    Logging::installFileLog(logDir.path());
    // Declared after logDir and so destroyed before it: if a check fails early, the streams are
    // restored before the directory is removed.
    StdStreamsToFiles streams(logDir.path());

    const QString emailCode = QStringLiteral("Q7ZK4M");
    QString privateKey;
    QString configText;
    QString joinCode;
    QStringList notices;
    QByteArray prefsText;
    {
        ControllerFixture f;
        f.service.accounts().setEmailCode(emailCode);
        AccountApi api(f.client.get());
        QObject::connect(&api, &AccountApi::notice, &api, [&notices](const QString &text) { notices.append(text); });

        // First load, connect, a watchdog reconnect, disconnect.
        f.initialize();
        privateKey = f.state->config().privateKey().value_or(QString());
        f.controller->startConnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        configText = f.tunnel->lastConfigText();
        // Failing probes make the watchdog reconnect, which adds the log lines of that path to the
        // search.
        f.tunnel->setProbesAnswered(false);
        QTRY_VERIFY_WITH_TIMEOUT(f.controller->isAutoReconnecting(), 3000);
        f.tunnel->setProbesAnswered(true);
        QTRY_VERIFY_WITH_TIMEOUT(!f.controller->isAutoReconnecting(), 3000);
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Connected, 3000);
        QTRY_VERIFY(!f.controller->isBusy());
        f.controller->startDisconnect();
        QTRY_COMPARE_WITH_TIMEOUT(f.stage(), TunnelStage::Disconnected, 3000);

        // Every account request: e-mail sign-in (a wrong code, then the right
        // one), linking by code, removal, the payment link, and a sign-in
        // whose connection is closed without an answer.
        QCOMPARE(runToEnd(api.sendCode(QStringLiteral("demo@tovra.example"))).value, std::optional<std::optional<bool>>(true));
        QCOMPARE(runToEnd(api.verifyCode(QStringLiteral("demo@tovra.example"), QStringLiteral("Z9Z9Z9"))).value,
                 std::optional<std::optional<bool>>(false));
        QCOMPARE(runToEnd(api.verifyCode(QStringLiteral("demo@tovra.example"), emailCode)).value, std::optional<std::optional<bool>>(true));
        const auto added = runToEnd(api.addDevice());
        QVERIFY(added.value);
        joinCode = AccountApi::addedDeviceCode(*added.value).value_or(QString());
        QVERIFY(!joinCode.isEmpty());
        QVERIFY(runToEnd(api.joinDevice(joinCode)).value);
        QVERIFY(runToEnd(api.removeDevice(QStringLiteral("win_0A1B2C3D4E5F60718293A4B5C6D7E8F9"))).value);
        QVERIFY(runToEnd(api.paymentLink(1, QStringLiteral("card"), 3)).value);
        f.service.setBehaviour(QStringLiteral("/api/verify-code"), DemoBehaviour::closeConnection());
        // This request carries the real code and fails, so whatever is reported about the failure
        // is searched as well.
        QVERIFY(runToEnd(api.verifyCode(QStringLiteral("demo@tovra.example"), emailCode)).value);
        QVERIFY(runToEnd(f.client->loadConfig()).value);
        // Delivers events that are still queued before the preferences are read and the scope
        // ends.
        QCoreApplication::processEvents();
        prefsText = readAll(f.env.prefsPath());
    }
    QLoggingCategory::setFilterRules(QString());
    // Has to come before the checks: the capture files are then complete, and the results of the
    // checks go to the real output.
    streams.restore();

    // An empty search text is found at position 0 of any text, so an unread key would be reported
    // as a leak instead of as missing.
    QVERIFY(!privateKey.isEmpty());
    QVERIFY(configText.contains(privateKey));
    struct Needle {
        const char *name;
        QString text;
    };
    QList<Needle> needles{
        {"private key", privateKey},
        {"client token", QStringLiteral("abc123def456ghi789")},
        {"configuration text", configText},
        {"e-mail code", emailCode},
        {"linking code", joinCode},
    };
    const QString publicKey = publicKeyOf(privateKey);
    if (!publicKey.isEmpty())
        needles.append({"paired public key", publicKey});
    else
        qInfo("wg is not installed: the paired public key is not searched for");

    QByteArray logText;
    // The pattern also takes in files whose names continue after "tovra.log".
    const QStringList logFiles = QDir(logDir.path()).entryList({QStringLiteral("tovra.log*")}, QDir::Files);
    for (const QString &name : logFiles)
        logText += readAll(QDir(logDir.path()).filePath(name));
    const QByteArray errText = readAll(streams.errPath());
    const QByteArray outText = readAll(streams.outPath());
    // Nothing found where nothing was written would prove nothing.
    QVERIFY2(logText.contains("Get config: 200") && logText.contains("debug tovra.demoservice"), logText.left(2000).constData());
    QVERIFY2(errText.contains("Get config: 200") || outText.contains("Get config: 200"), "the log lines did not reach stderr or stdout");

    const struct {
        const char *name;
        QByteArray text;
    } places[] = {
        {"log file", logText},
        {"stderr", errText},
        {"stdout", outText},
        {"preferences", prefsText},
        {"notices", notices.join(QLatin1Char('\n')).toUtf8()},
    };
    for (const auto &place : places) {
        for (const Needle &needle : std::as_const(needles)) {
            // On a hit, the message quotes up to 200 bytes, starting 80 before the match or at the
            // start of the text if the match lies closer to it.
            const qsizetype at = place.text.indexOf(needle.text.toUtf8());
            QVERIFY2(at < 0, qPrintable(QStringLiteral("the %1 is in the %2: ...%3...")
                                            .arg(QLatin1String(needle.name), QLatin1String(place.name),
                                                 QString::fromUtf8(place.text.mid(qMax<qsizetype>(0, at - 80), 200)))));
        }
    }
}

QTEST_GUILESS_MAIN(TestNoSecrets)
#include "tst_nosecrets.moc"
