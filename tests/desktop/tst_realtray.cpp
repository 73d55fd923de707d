#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstring>
#include <functional>

// The real program on a real X display (Xvfb) with a real tray host
// (trayer): the icon appears, a click opens its menu, and the menu's Quit
// disconnects and ends the program with 0. Everything the test starts, it
// stops by process id. Every wait is for a condition, with limits generous
// enough for a loaded machine and a sanitizer build.
class TestRealTray : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void quitFromTheMenu();

private:
    QProcessEnvironment displayEnvironment() const;
    // Whether a tray host owns the display's tray selection.
    bool trayHostReady() const;
    // xdotool's answer, trimmed; empty on failure.
    QString xdotool(const QStringList &arguments) const;
    struct Window {
        QString id;
        QRect geometry;
    };
    // The program's visible windows and their geometry.
    QList<Window> visibleWindows() const;
    // Calls `probe` until it returns true or `limitMs` runs out; `retry`, when
    // given, runs every `retryMs` meanwhile (for a click that got lost).
    static bool waitFor(const std::function<bool()> &probe, int limitMs, const std::function<void()> &retry = {}, int retryMs = 5000);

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
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return env;
}

bool TestRealTray::waitFor(const std::function<bool()> &probe, int limitMs, const std::function<void()> &retry, int retryMs)
{
    QElapsedTimer timer;
    timer.start();
    qint64 lastRetry = 0;
    while (!probe()) {
        if (timer.elapsed() > limitMs)
            return false;
        if (retry && timer.elapsed() - lastRetry > retryMs) {
            retry();
            lastRetry = timer.elapsed();
        }
        QTest::qWait(100);
    }
    return true;
}

bool TestRealTray::trayHostReady() const
{
    int screen = 0;
    xcb_connection_t *connection = xcb_connect(m_display.toLocal8Bit().constData(), &screen);
    bool owned = false;
    if (!xcb_connection_has_error(connection)) {
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
        xcb_intern_atom_reply_t *atom = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
        if (atom) {
            xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom->atom), nullptr);
            owned = owner && owner->owner != XCB_NONE;
            std::free(owner);
            std::free(atom);
        }
    }
    xcb_disconnect(connection);
    return owned;
}

void TestRealTray::initTestCase()
{
    for (const char *tool : {"Xvfb", "trayer", "xdotool"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is not installed (Debian packages xvfb, trayer, xdotool)").arg(QString::fromLatin1(tool))));
    }
    QVERIFY2(!qEnvironmentVariableIsEmpty("TOVRA_BINARY"), "TOVRA_BINARY is not set");

    // Xvfb writes the display number it picked to the descriptor it is given.
    // Without -noreset it starts over whenever its last client leaves, and
    // refuses whoever connects meanwhile (the tray host after a probe).
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("800x600x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    QVERIFY2(m_xvfb.waitForStarted(30000), "Xvfb did not start");
    QByteArray number;
    const bool reported = waitFor(
        [this, &number] {
            number += m_xvfb.readAllStandardOutput();
            return number.contains('\n') || m_xvfb.state() != QProcess::Running;
        },
        60000);
    QVERIFY2(reported && number.contains('\n'), qPrintable(QStringLiteral("Xvfb did not report its display: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError())));
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());

    m_trayer.setProcessEnvironment(displayEnvironment());
    m_trayer.setProcessChannelMode(QProcess::MergedChannels);
    m_trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                              QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                                              QStringLiteral("--SetDockType"), QStringLiteral("true")});
    QVERIFY2(m_trayer.waitForStarted(30000), "trayer did not start");
    // Ready once it owns the tray selection: only then does the program see a tray.
    const bool hosting = waitFor([this] { return trayHostReady() || m_trayer.state() != QProcess::Running; }, 60000);
    QVERIFY2(hosting && m_trayer.state() == QProcess::Running,
             qPrintable(QStringLiteral("trayer did not take the tray: ") + QString::fromLocal8Bit(m_trayer.readAll())));
    m_ready = true;
}

void TestRealTray::cleanupTestCase()
{
    for (QProcess *process : {&m_trayer, &m_xvfb}) {
        if (process->state() != QProcess::NotRunning) {
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished(10000);
            }
        }
    }
}

QString TestRealTray::xdotool(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(displayEnvironment());
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(20000)) {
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
    tovra.start(qEnvironmentVariable("TOVRA_BINARY"), {QStringLiteral("--demo"), QStringLiteral("--connect"), QStringLiteral("--verbose")});
    QVERIFY2(tovra.waitForStarted(30000), "the program did not start");
    auto stopTovra = qScopeGuard([&tovra] {
        if (tovra.state() != QProcess::NotRunning) {
            tovra.kill();
            tovra.waitForFinished(10000);
        }
    });
    QByteArray log;
    const auto logSays = [&](const char *text) {
        log += tovra.readAll();
        return log.contains(text);
    };

    // Connected, with the icon docked in the tray: a small window at the top.
    QVERIFY2(waitFor([&] { return logSays("VPN stage changed from stream: connected") || tovra.state() != QProcess::Running; }, 120000)
                 && tovra.state() == QProcess::Running,
             log.constData());
    Window icon;
    const bool docked = waitFor(
        [&] {
            for (const Window &w : visibleWindows()) {
                if (w.geometry.width() <= 32 && w.geometry.height() <= 32 && w.geometry.top() < 24)
                    icon = w;
            }
            return !icon.id.isEmpty();
        },
        60000);
    QVERIFY2(docked, (log += tovra.readAll()).constData());
    QVERIFY2(!log.contains("No system tray"), log.constData());

    // A left click opens the menu: a window that was not there before, below
    // the tray and taller than a tooltip. A click that got lost on a busy
    // machine is repeated.
    QSet<QString> before;
    for (const Window &w : visibleWindows())
        before.insert(w.id);
    const auto clickIcon = [&] {
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), icon.id, QString::number(icon.geometry.width() / 2),
                 QString::number(icon.geometry.height() / 2), QStringLiteral("click"), QStringLiteral("1")});
    };
    clickIcon();
    Window menu;
    const bool opened = waitFor(
        [&] {
            for (const Window &w : visibleWindows()) {
                if (!before.contains(w.id) && w.geometry.top() >= 20 && w.geometry.height() >= 50)
                    menu = w;
            }
            return !menu.id.isEmpty();
        },
        60000, clickIcon, 10000);
    QVERIFY2(opened, (log += tovra.readAll()).constData());

    // Quit is the last entry.
    const QPoint quit(menu.geometry.left() + menu.geometry.width() / 3, menu.geometry.bottom() - 10);
    const auto clickQuit = [&] {
        xdotool({QStringLiteral("mousemove"), QString::number(quit.x()), QString::number(quit.y()), QStringLiteral("click"), QStringLiteral("1")});
    };
    clickQuit();
    // Only while the menu is still open was the click lost.
    const auto clickQuitIfMenuOpen = [&] {
        for (const Window &w : visibleWindows()) {
            if (w.id == menu.id)
                clickQuit();
        }
    };
    const bool ended = waitFor(
        [&] {
            log += tovra.readAll();
            return tovra.state() == QProcess::NotRunning;
        },
        120000, clickQuitIfMenuOpen, 10000);
    log += tovra.readAll();
    QVERIFY2(ended, log.constData());
    QCOMPARE(tovra.exitStatus(), QProcess::NormalExit);
    QVERIFY2(tovra.exitCode() == 0, log.constData());
    // The tunnel went down before the program ended.
    const int connected = log.lastIndexOf("VPN stage changed from stream: connected");
    QVERIFY2(log.indexOf("VPN stage changed from stream: disconnected", connected) > connected, log.constData());
}

QTEST_GUILESS_MAIN(TestRealTray)
#include "tst_realtray.moc"
