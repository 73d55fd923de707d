/*
 * Starts the built program as a child process and judges it by its exit code, its two output
 * channels and the files it leaves behind. cleanEnvironment() ties a run to a temporary home,
 * run() starts the process and collects a Run, and the demo sessions that should connect have
 * their output checked by expectOnlyStageAndTrafficLines(). The tests check Run::finished before
 * the exit code, since a run that was killed at its limit has no meaningful one.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// The tovra program as a user starts it: options checked before anything
// runs, help without a display, a terminal that shows only the promised
// lines, files in their documented places, and a demo run that needs nothing
// from the build tree.
class TestProgram : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void helpAndVersionWithoutDisplay_data();
    void helpAndVersionWithoutDisplay();
    void badValuesAreRefused_data();
    void badValuesAreRefused();
    void headlessTerminalAndFiles();
    void verboseEchoesDiagnostics();
    void connectWithoutTheTunnelService_data();
    void connectWithoutTheTunnelService();
    void demoRunsWithoutTheBuildTree();
};

namespace {

// The defaults describe a program that could not be started: exit code -1, not finished, no
// output.
struct Run {
    int exitCode = -1;
    bool finished = false;
    QString out;
    QString err;
};

// A fresh home for one run: no display, no inherited Qt or Tovra settings.
QProcessEnvironment cleanEnvironment(const QString &home)
{
    // Starts from the caller's environment, as the program and the unshare tool may need things
    // like PATH or sanitizer options from it.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With the XDG folders unset, the program's files land below HOME, where the tests look for
    // them. The other variables could change the language, the host, the timings or the logging on
    // one machine and not on another.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                             "TOVRA_LANG", "TOVRA_API_HOST", "TOVRA_TEST_TIMINGS", "QT_LOGGING_RULES"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), home);
    return env;
}

// Blocks until the program ends or limitMs has passed. A run over the limit comes back with
// finished false and the output it gave until then.
Run run(const QString &program, const QStringList &arguments, const QProcessEnvironment &env, int limitMs = 30000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    Run result;
    // The defaults go back to the caller, so a missing program looks like a failed one. The probe
    // for unshare below relies on this.
    if (!process.waitForStarted(5000))
        return result;
    result.finished = process.waitForFinished(limitMs);
    if (!result.finished) {
        // Kills and then waits, so that no child outlives the test and the output read below is
        // complete.
        process.kill();
        process.waitForFinished(5000);
    }
    result.exitCode = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    // The one warning a simulated tunnel gives on purpose.
    result.err.remove(QStringLiteral("tovra: simulated tunnel (no traffic is protected)\n"));
    return result;
}

// The path is compiled in by the build, so the program tested is the one built along with this
// test.
QString tovra()
{
    return QStringLiteral(TOVRA_BINARY);
}

// A file that cannot be opened reads as empty, so a check for some text in it fails like any
// other.
QString readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Tests append further options to this list, which works because "--quit-after" already has its
// value. The session must get connected before that time is up, and disconnect on its way out.
const QStringList demoRun{QStringLiteral("--headless"), QStringLiteral("--demo"), QStringLiteral("--connect"), QStringLiteral("--quit-after"),
                          QStringLiteral("2500")};

// Every line is a stage, traffic or notice line, and the run went through
// connected to disconnected.
void expectOnlyStageAndTrafficLines(const QString &out)
{
    // A line like "12:34:56 stage connected" passes. The \S at the end asks for some text after
    // the word, and what follows it is free.
    static const QRegularExpression promised(QStringLiteral("^\\d\\d:\\d\\d:\\d\\d (stage|traffic|notice) \\S"));
    // Drops the empty part after the last line end, which would otherwise count as a last line.
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Also protects constLast() below, which needs a line to return. A failed check leaves just
    // this function: the test is marked as failed, but the caller goes on.
    QVERIFY2(!lines.isEmpty(), "no output");
    for (const QString &line : lines)
        QVERIFY2(promised.match(line).hasMatch(), qPrintable(QStringLiteral("unexpected line: ") + line));
    // The word "stage" and the spaces matter: a search for "connected" alone would also find
    // "disconnected".
    QVERIFY2(out.contains(QStringLiteral(" stage connected\n")), qPrintable(out));
    QVERIFY2(lines.constLast().endsWith(QStringLiteral(" stage disconnected")), qPrintable(out));
}

} // namespace

void TestProgram::helpAndVersionWithoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << QStringLiteral("--api-host <host>");
    // Help wins over the option before it, so no demo is started.
    QTest::newRow("-h with others") << QStringList{QStringLiteral("--demo"), QStringLiteral("-h")} << QStringLiteral("--lang <locale>");
    // Checks the major version only, so later minor releases need no change here.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << QStringLiteral("Tovra 1.");
}

void TestProgram::helpAndVersionWithoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    QTemporaryDir home;
    // Neither a display nor --headless is given, so the text has to be printed before anything
    // needs a screen.
    const Run r = run(tovra(), arguments, cleanEnvironment(home.path()), 10000);
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    QVERIFY2(r.out.contains(expected), qPrintable(r.out));
    // Empty to the last byte, so a complaint about the missing display would show up here.
    QCOMPARE(r.err, QString());
}

void TestProgram::badValuesAreRefused_data()
{
    QTest::addColumn<QStringList>("arguments");
    // Rows with a variable expect its name in the message where the others expect the option's
    // name.
    QTest::addColumn<QString>("variable"); // NAME=value, or empty
    QTest::addColumn<QString>("message");

    QTest::newRow("scheme in --api-host") << QStringList{QStringLiteral("--api-host"), QStringLiteral("https://api.example.net")} << QString()
                                          << QStringLiteral("tovra: --api-host: \"https://api.example.net\" is not a host name");
    QTest::newRow("slash in --api-host") << QStringList{QStringLiteral("--api-host=api.example.net/")} << QString()
                                         << QStringLiteral("tovra: --api-host: \"api.example.net/\" is not a host name");
    // The expected text may stop early, since the test compares only the start of the message.
    QTest::newRow("empty --api-host") << QStringList{QStringLiteral("--api-host=")} << QString() << QStringLiteral("tovra: --api-host: \"\" is not");
    QTest::newRow("TOVRA_API_HOST") << QStringList{} << QStringLiteral("TOVRA_API_HOST=https://api.example.net:8443")
                                    << QStringLiteral("tovra: TOVRA_API_HOST: \"https://api.example.net:8443\" is not a host name");
    QTest::newRow("unknown locale") << QStringList{QStringLiteral("--lang"), QStringLiteral("russian")} << QString()
                                    << QStringLiteral("tovra: --lang: \"russian\" is not a locale name");
    QTest::newRow("TOVRA_LANG") << QStringList{} << QStringLiteral("TOVRA_LANG=xx yy") << QStringLiteral("tovra: TOVRA_LANG: \"xx yy\" is not a locale name");
    QTest::newRow("--quit-after") << QStringList{QStringLiteral("--quit-after"), QStringLiteral("soon")} << QString()
                                  << QStringLiteral("tovra: --quit-after: \"soon\" is not a number");
    // The first pair is valid, so this also shows that the list is read to its end and that the
    // message names the faulty key.
    QTest::newRow("TOVRA_TEST_TIMINGS") << QStringList{} << QStringLiteral("TOVRA_TEST_TIMINGS=healthInterval=1000,reconnectRetry=soon")
                                        << QStringLiteral("tovra: TOVRA_TEST_TIMINGS: reconnectRetry: \"soon\" is not a whole number");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--bogus")} << QString() << QStringLiteral("tovra: Unknown option 'bogus'.");
}

void TestProgram::badValuesAreRefused()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, variable);
    QFETCH(QString, message);
    QTemporaryDir home;
    QProcessEnvironment env = cleanEnvironment(home.path());
    // Split at the first "=" only. The timings row gives the name TOVRA_TEST_TIMINGS and the value
    // "healthInterval=1000,reconnectRetry=soon", with its own signs intact.
    if (!variable.isEmpty())
        env.insert(variable.section(QLatin1Char('='), 0, 0), variable.section(QLatin1Char('='), 1));
    // --headless and --demo: were the value taken, the run would go on.
    const Run r = run(tovra(), QStringList{QStringLiteral("--headless"), QStringLiteral("--demo")} + arguments, env, 10000);
    // Fails if the bad value was accepted, because the demo would still be running at the 10
    // second limit.
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 2);
    QVERIFY2(r.err.startsWith(message), qPrintable(r.err));
    QVERIFY2(r.err.contains(QStringLiteral("tovra --help")), qPrintable(r.err));
    QCOMPARE(r.out, QString());
}

void TestProgram::headlessTerminalAndFiles()
{
    QTemporaryDir home;
    const Run r = run(tovra(), demoRun, cleanEnvironment(home.path()));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    expectOnlyStageAndTrafficLines(r.out);
    QCOMPARE(r.err, QString());

    // Diagnostics went to the documented log file.
    const QString log = readAll(home.filePath(QStringLiteral(".local/share/Tovra/logs/tovra.log")));
    QVERIFY2(log.contains(QStringLiteral("tovra.service: Get config: 200")), qPrintable(log));
    // The doubled folder is where Qt's standard paths lead when organization and application have
    // the same name.
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral(".local/share/Tovra/Tovra"))));
    QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral(".config/Tovra/Tovra"))));
}

void TestProgram::verboseEchoesDiagnostics()
{
    QTemporaryDir home;
    // The echo goes to standard error, so standard output must keep to the promised lines even
    // with this option.
    const Run r = run(tovra(), demoRun + QStringList{QStringLiteral("--verbose")}, cleanEnvironment(home.path()));
    QVERIFY(r.finished);
    QCOMPARE(r.exitCode, 0);
    expectOnlyStageAndTrafficLines(r.out);
    QVERIFY2(r.err.contains(QStringLiteral("Get config: 200")), qPrintable(r.err));
}

void TestProgram::connectWithoutTheTunnelService_data()
{
    QTest::addColumn<bool>("socketFile"); // else nothing at the path
    QTest::newRow("no socket") << false;
    // Connecting to an ordinary file fails in another way than connecting to a missing one; both
    // must end in the same notice.
    QTest::newRow("a file nobody listens on") << true;
}

void TestProgram::connectWithoutTheTunnelService()
{
    // Start-up's stage query, the connect at start and the quit all reach
    // for a service that is not there, overlapping: the run ends cleanly and
    // says why it did not connect (the sanitizer build reports on stderr).
    QFETCH(bool, socketFile);
    QTemporaryDir home;
    const QString socket = home.filePath(QStringLiteral("tunnel.sock"));
    if (socketFile) {
        QFile file(socket);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const Run r = run(tovra(), demoRun + QStringList{QStringLiteral("--tunnel"), QStringLiteral("system"), QStringLiteral("--tunnel-socket"), socket},
                      cleanEnvironment(home.path()));
    QVERIFY(r.finished);
    // Failing to connect is reported as a notice and does not change the exit code.
    QCOMPARE(r.exitCode, 0);
    QCOMPARE(r.err, QString());
    QVERIFY2(r.out.contains(QStringLiteral(" notice Warning: The Tovra tunnel service is not running. Start it with: sudo systemctl start tovra-tunneld\n")),
             qPrintable(r.out));
    // Checked directly, since expectOnlyStageAndTrafficLines() would demand a connected stage that
    // cannot occur here.
    QVERIFY2(r.out.endsWith(QStringLiteral(" stage disconnected\n")), qPrintable(r.out));
}

void TestProgram::demoRunsWithoutTheBuildTree()
{
    // A copy of the program, with the source and build folders hidden
    // behind empty file systems in a mount namespace of its own.
    QTemporaryDir place;
    const QString copy = place.filePath(QStringLiteral("tovra"));
    // The copy keeps its permissions and can be run. It lies in a temporary folder, so that it
    // stays visible once the build folder is covered.
    QVERIFY(QFile::copy(tovra(), copy));
    // Tries the tool on a harmless command first: some systems forbid private namespaces, and some
    // have no unshare. "-r" maps the user to root inside, which mounting needs, and "-m" keeps the
    // mounts away from the rest of the system.
    if (run(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("true")}, QProcessEnvironment::systemEnvironment(), 5000).exitCode != 0)
        QSKIP("needs a private mount namespace (unshare -rm)");

    // Covers the two folders, then runs the rest of the arguments. If the build folder lies inside
    // the source folder it is gone after the first mount, which is why each is tested with "-d".
    // Status 97 marks a failed mount, and exec makes the program's own exit code the one that
    // comes back.
    const QString script = QStringLiteral(
        "for d in \"$1\" \"$2\"; do if [ -d \"$d\" ]; then mount -t tmpfs tmpfs \"$d\" || exit 97; fi; done; shift 2; exec \"$@\"");
    const QString sourceDir = QDir(QStringLiteral(TOVRA_PROJECT_SOURCE_DIR)).absolutePath();
    const QString binaryDir = QDir(QStringLiteral(TOVRA_PROJECT_BINARY_DIR)).absolutePath();
    QTemporaryDir home;
    QProcessEnvironment env = cleanEnvironment(home.path());
    // A sanitizer's suppressions file lives in the hidden source folder.
    QString leakOptions = env.value(QStringLiteral("LSAN_OPTIONS"));
    // Takes the path up to the next colon, which separates the options: in "suppressions=/a/b:x=1"
    // it captures "/a/b".
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    if (const auto match = suppressions.match(leakOptions); match.hasMatch()) {
        const QString kept = place.filePath(QStringLiteral("lsan.supp"));
        // Has to happen out here, before the folder is covered.
        QFile::copy(match.captured(1), kept);
        // Replaces the captured stretch alone, so the other options in the variable stay as they
        // were.
        leakOptions.replace(match.capturedStart(1), match.capturedLength(1), kept);
        env.insert(QStringLiteral("LSAN_OPTIONS"), leakOptions);
    }
    // The "sh" after the script becomes $0, so the source folder is $1 and the build folder $2.
    // After "shift 2" the copy and the demo options are left to be run.
    const Run r = run(QStringLiteral("unshare"),
                      QStringList{QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script, QStringLiteral("sh"), sourceDir, binaryDir, copy}
                          + demoRun,
                      env);
    QVERIFY(r.finished);
    // Checked before the exit code, to tell a failed mount from a failure of the program.
    QVERIFY2(r.exitCode != 97, "could not hide the build tree");
    QCOMPARE(r.exitCode, 0);
    expectOnlyStageAndTrafficLines(r.out);
    QCOMPARE(r.err, QString());
}

// The test itself needs an event loop but no display; the program under test runs in a process of
// its own.
QTEST_GUILESS_MAIN(TestProgram)
#include "tst_program.moc"
