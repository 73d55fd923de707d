#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

// The real program on a real X display (Xvfb) with a real tray host
// (trayer): the icon appears, a click opens its menu, and the menu's Quit
// disconnects and ends the program with 0. Everything the test starts, it
// stops by process id.
class TestRealTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void quitFromTheMenu();

private:
    QProcessEnvironment displayEnvironment() const;
    // xdotool's answer, trimmed; empty on failure.
    QString xdotool(const QStringList &arguments) const;
    // The visible windows of the program and their geometry.
    struct Window {
        QString id;
        QRect geometry;
    };
    QList<Window> visibleWindows() const;

    QTemporaryDir m_home;
    QProcess m_xvfb;
    QProcess m_trayer;
    QString m_display;
    bool m_ready = false;
};

QProcessEnvironment TestRealTray::displayEnvironment() const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), m_display);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

void TestRealTray::initTestCase()
{
    for (const char *tool : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian packages xvfb, trayer, xdotool)").arg(QString::fromLatin1(tool))));
    }
    QVERIFY2(!qEnvironmentVariableIsEmpty("TOVRA_BINARY"), "TOVRA_BINARY is not set");

    // Xvfb writes the display number it picked to the descriptor it is given.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    QVERIFY(m_xvfb.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    QByteArray number;
    while (!number.contains('\n') && timer.elapsed() < 20000 && m_xvfb.state() == QProcess::Running) {
        m_xvfb.waitForReadyRead(200);
        number += m_xvfb.readAllStandardOutput();
    }
    QVERIFY2(number.contains('\n'), "Xvfb did not report its display");
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    m_trayer.setProcessEnvironment(displayEnvironment());
    m_trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                              QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                                              QStringLiteral("--SetDockType"), QStringLiteral("true")});
    QVERIFY(m_trayer.waitForStarted(10000));
    QTest::qWait(500);
    QVERIFY2(m_trayer.state() == QProcess::Running, "trayer ended at once");
    m_ready = true;
}

void TestRealTray::cleanupTestCase()
{
    for (QProcess *process : {&m_trayer, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(3000)) {
                process->kill();
                process->waitForFinished(3000);
            }
        }
    }
}

QString TestRealTray::xdotool(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment());
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

QList<TestRealTray::Window> TestRealTray::visibleWindows() const
{
    QList<Window> windows;
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("tovra")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    for (const QString &id : ids) {
        const QString text = xdotool({QStringLiteral("getwindowgeometry"), id});
        const auto p = position.match(text);
        const auto s = size.match(text);
        if (p.hasMatch() && s.hasMatch())
            windows.append({id, QRect(p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(), s.captured(2).toInt())});
    }
    return windows;
}

void TestRealTray::quitFromTheMenu()
{
    QVERIFY(m_ready);
    QProcess tovra;
    tovra.setProcessEnvironment(displayEnvironment());
    tovra.setProcessChannelMode(QProcess::MergedChannels);
    tovra.start(qEnvironmentVariable("TOVRA_BINARY"), {QStringLiteral("--demo"), QStringLiteral("--connect")});
    QVERIFY(tovra.waitForStarted(10000));
    QByteArray log;
    const auto readLog = [&] {
        tovra.waitForReadyRead(100);
        log += tovra.readAll();
        return log;
    };
    auto stopTovra = qScopeGuard([&tovra] {
        if (tovra.state() != QProcess::NotRunning) {
            tovra.kill();
            tovra.waitForFinished(3000);
        }
    });

    // Connected, with the icon docked in the tray: a small window at the top.
    QTRY_VERIFY2_WITH_TIMEOUT(readLog().contains("VPN stage changed from stream: connected"), log.constData(), 30000);
    Window icon;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const Window &w : visibleWindows()) {
                                     if (w.geometry.width() <= 32 && w.geometry.height() <= 32 && w.geometry.top() < 24)
                                         icon = w;
                                 }
                                 return !icon.id.isEmpty();
                             }()),
                             10000);

    // A left click opens the menu: a new window just below the tray.
    xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon.id, QString::number(icon.geometry.width() / 2),
             QString::number(icon.geometry.height() / 2), QStringLiteral("click"), QStringLiteral("1")});
    Window menu;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 for (const Window &w : visibleWindows()) {
                                     if (w.id != icon.id && w.geometry.top() >= 20 && w.geometry.height() < 200)
                                         menu = w;
                                 }
                                 return !menu.id.isEmpty();
                             }()),
                             10000);

    // Quit is the last entry.
    const QPoint quit(menu.geometry.left() + menu.geometry.width() / 3, menu.geometry.bottom() - 10);
    xdotool({QStringLiteral("mousemove"), QString::number(quit.x()), QString::number(quit.y()), QStringLiteral("click"), QStringLiteral("1")});
    QTRY_VERIFY2_WITH_TIMEOUT(tovra.state() == QProcess::NotRunning || (readLog(), false), log.constData(), 15000);
    log += tovra.readAll();
    QCOMPARE(tovra.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tovra.exitCode(), 0);
    // The tunnel went down before the program ended.
    const int connected = log.lastIndexOf("VPN stage changed from stream: connected");
    QVERIFY2(log.indexOf("VPN stage changed from stream: disconnected", connected) > connected, log.constData());
}

QTEST_GUILESS_MAIN(TestRealTray)
#include "tst_realtray.moc"
