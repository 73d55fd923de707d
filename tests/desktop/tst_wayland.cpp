#include <QDir>
#include <QFile>
#include <QImage>
#include <QLibraryInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

// The real program on a Wayland compositor (a headless weston of the test's
// own, in a runtime folder of its own): its window is drawn, and it names
// its desktop entry as its app id, so docks show the installed icon.
class TestWayland : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void windowShownOnWeston();
    void cleanupTestCase();

private:
    // The share of the screenshot in the window's dark colours.
    static double darkShare(const QImage &image);
    QImage screenshot();
    static void stop(QProcess &process);

    QString m_program;
    QString m_weston;
    QString m_screenshooter;
    QTemporaryDir m_runtime;
    QString m_socket;
    QProcess m_compositor;
    QProcess m_client;
};

void TestWayland::initTestCase()
{
    m_program = qEnvironmentVariable("TOVRA_BINARY");
    QVERIFY2(!m_program.isEmpty(), "TOVRA_BINARY is not set");
    m_weston = QStandardPaths::findExecutable(QStringLiteral("weston"));
    m_screenshooter = QStandardPaths::findExecutable(QStringLiteral("weston-screenshooter"));
    const QString plugin = QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms/libqwayland-generic.so");
    if (m_weston.isEmpty() || m_screenshooter.isEmpty() || !QFile::exists(plugin))
        QSKIP("weston or Qt's Wayland plugin not installed (Debian packages weston, qt6-wayland)");
    QVERIFY(m_runtime.isValid());
    QCOMPARE(::chmod(QFile::encodeName(m_runtime.path()).constData(), 0700), 0);
    m_socket = QStringLiteral("tovra-wayland-%1").arg(::getpid());
}

void TestWayland::cleanupTestCase()
{
    stop(m_client);
    stop(m_compositor);
}

void TestWayland::stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    ::kill(pid_t(process.processId()), SIGTERM);
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished();
    }
}

double TestWayland::darkShare(const QImage &image)
{
    if (image.isNull())
        return 0;
    qint64 dark = 0;
    for (int y = 0; y < image.height(); y += 4) {
        for (int x = 0; x < image.width(); x += 4) {
            const QColor c = image.pixelColor(x, y);
            dark += c.red() < 70 && c.green() < 70 && c.blue() < 70;
        }
    }
    return double(dark) / double(((image.height() + 3) / 4) * ((image.width() + 3) / 4));
}

QImage TestWayland::screenshot()
{
    // weston-screenshooter writes wayland-screenshot-<time>.png where it runs.
    QDir folder(m_runtime.filePath(QStringLiteral("shots")));
    folder.removeRecursively();
    folder.mkpath(QStringLiteral("."));
    QProcess shooter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    shooter.setProcessEnvironment(env);
    shooter.setWorkingDirectory(folder.path());
    shooter.start(m_screenshooter, {});
    if (!shooter.waitForFinished(10000))
        return {};
    const QStringList shots = folder.entryList({QStringLiteral("*.png")}, QDir::Files);
    return shots.isEmpty() ? QImage() : QImage(folder.filePath(shots.constFirst()));
}

void TestWayland::windowShownOnWeston()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_runtime.path());
    env.remove(QStringLiteral("DISPLAY"));
    m_compositor.setProcessEnvironment(env);
    m_compositor.setProcessChannelMode(QProcess::MergedChannels);
    // --debug lets the screenshooter in; pixman draws without a GPU.
    m_compositor.start(m_weston, {QStringLiteral("--backend=headless-backend.so"), QStringLiteral("--use-pixman"),
                                  QStringLiteral("--socket=") + m_socket, QStringLiteral("--width=1024"), QStringLiteral("--height=900"),
                                  QStringLiteral("--idle-time=0"), QStringLiteral("--debug")});
    QVERIFY(m_compositor.waitForStarted(10000));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(m_runtime.filePath(m_socket)), 20000);

    env.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_runtime.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_runtime.filePath(QStringLiteral("data")));
    // The client's side of the protocol on stderr: the app id it sets.
    env.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("1"));
    // Under ASan: libwayland-client and Qt's Wayland plugin keep allocations
    // until exit that LeakSanitizer reports (partly from the unloaded plugin,
    // which no suppression can name). The program's own leaks are looked for
    // by the X11 and offscreen runs.
    env.insert(QStringLiteral("ASAN_OPTIONS"), env.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":detect_leaks=0"));
    m_client.setProcessEnvironment(env);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.start(m_program, {QStringLiteral("--demo"), QStringLiteral("--verbose")});
    QVERIFY(m_client.waitForStarted(10000));

    // Shown: the dark window covers a good part of the light desktop (a
    // compositor still starting shows all black; the desktop alone, only the
    // dark panel).
    QImage shot;
    const auto windowShown = [&shot] {
        const double share = darkShare(shot);
        return share > 0.15 && share < 0.9;
    };
    QTRY_VERIFY2_WITH_TIMEOUT((shot = screenshot(), windowShown()), qPrintable(QStringLiteral("dark share %1").arg(darkShare(shot))), 30000);
    const QString saved = QDir::current().filePath(QStringLiteral("wayland-home.png"));
    shot.save(saved);
    qInfo("screenshot: %s", qPrintable(saved));

    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += m_client.readAll()).contains("set_app_id(\"app.tovra.Tovra\")"), 10000);
    QVERIFY(m_client.state() == QProcess::Running);
    stop(m_client);
    said += m_client.readAll();
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QByteArray diagnostics; // what it said besides the protocol lines
    for (const QByteArray &line : said.split('\n')) {
        if (!line.startsWith('['))
            diagnostics += line + '\n';
    }
    if (m_client.exitCode() != 0)
        qWarning("the client said:\n%s", diagnostics.right(6000).constData());
    QCOMPARE(m_client.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestWayland)
#include "tst_wayland.moc"
