/*
 * Gives the desktop tests a private X display, optionally with a tray host, and runs the real
 * program on it. VirtualDisplay starts Xvfb and then trayer, hands out the environment that points
 * a program at that display, and acts as the user through xdotool and direct X messages. TovraRun
 * starts the program in such an environment with its own settings folders, gathers its output and
 * judges how it ended. The display must be started before its environment is used, and nearly all
 * waiting goes through one polling helper.
 */
#include "realdesktop.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// Polls about every 100 ms. The probe runs before the clock is looked at, so a condition that
// already holds succeeds even with a limit of 0. The first retry comes after retryMs, not at once:
// with 250 it fires at the poll near 300 ms, and the next interval counts from there. An empty
// retry is skipped.
bool waitFor(const std::function<bool()> &probe, int limitMs, const std::function<void()> &retry, int retryMs)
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
        // Handles events while it sleeps, so QProcess can take in output and notice an exit
        // between probes.
        QTest::qWait(100);
    }
    return true;
}

// Asks politely first and kills after 10 seconds. The wait after the kill lets QProcess collect
// the ended process before it is destroyed.
void stopProcess(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(10000)) {
        process.kill();
        process.waitForFinished(10000);
    }
}

VirtualDisplay::~VirtualDisplay()
{
    // The tray host is a client of Xvfb, so it goes first, while its display still exists.
    stopProcess(m_trayer);
    stopProcess(m_xvfb);
}

QString VirtualDisplay::start(bool withTrayHost)
{
    // Xvfb writes the display number it picked to the descriptor it is given.
    // Without -noreset it starts over whenever its last client leaves, and
    // refuses whoever connects meanwhile (the tray host after a probe). The
    // screen is taller than the window (420x760), so every control is on it.
    m_xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                                          QStringLiteral("1280x1024x24"), QStringLiteral("-nolisten"), QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!m_xvfb.waitForStarted(30000))
        return QStringLiteral("Xvfb did not start");
    QByteArray number;
    // The number may arrive in pieces, so they are joined until the newline: "9" and then "9\n"
    // give display ":99". An early exit of Xvfb also ends the wait, which is why the newline is
    // checked again below.
    const bool reported = waitFor(
        [this, &number] {
            number += m_xvfb.readAllStandardOutput();
            return number.contains('\n') || m_xvfb.state() != QProcess::Running;
        },
        60000);
    if (!reported || !number.contains('\n'))
        return QStringLiteral("Xvfb did not report its display: ") + QString::fromLocal8Bit(m_xvfb.readAllStandardError());
    m_display = QLatin1Char(':') + QString::fromLatin1(number.trimmed());
    // An empty string means success; any other result is the reason for the failure.
    if (!withTrayHost)
        return {};

    m_trayer.setProcessEnvironment(environment());
    m_trayer.setProcessChannelMode(QProcess::MergedChannels);
    m_trayer.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"), QStringLiteral("right"),
                                              QStringLiteral("--widthtype"), QStringLiteral("request"), QStringLiteral("--height"), QStringLiteral("24"),
                                              QStringLiteral("--SetDockType"), QStringLiteral("true")});
    if (!m_trayer.waitForStarted(30000))
        return QStringLiteral("trayer did not start");
    // Ready once it owns the tray selection: only then does the program see a tray.
    const bool hosting = waitFor([this] { return trayHostReady() || m_trayer.state() != QProcess::Running; }, 60000);
    // The wait also ends when trayer exits, so its state is tested again here.
    if (!hosting || m_trayer.state() != QProcess::Running)
        return QStringLiteral("trayer did not take the tray: ") + QString::fromLocal8Bit(m_trayer.readAll());
    return {};
}

// Forces Qt's xcb platform and hides any Wayland session of the host, so that the program opens on
// the virtual display. It needs the display name, which start() sets.
QProcessEnvironment VirtualDisplay::environment(QProcessEnvironment base) const
{
    base.insert(QStringLiteral("DISPLAY"), m_display);
    base.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    base.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return base;
}

// A tray host announces itself by owning a selection named after the screen, for example
// _NET_SYSTEM_TRAY_S0 for screen 0. Each call opens and closes its own connection, and a failed
// connection counts as not ready.
bool VirtualDisplay::trayHostReady() const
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
            // Replies from xcb belong to the caller and are released with free, which accepts
            // null.
            std::free(owner);
            std::free(atom);
        }
    }
    // xcb_connect returns an object even when it fails, so the disconnect is needed on both paths.
    xcb_disconnect(connection);
    return owned;
}

// Sends the message a window manager sends when the user closes a window. True means the X server
// accepted it for that window, not that the window has closed. The id must be decimal, as xdotool
// prints it; text such as "0x1a" is refused.
bool VirtualDisplay::requestClose(const QString &windowId) const
{
    bool ok = false;
    const xcb_window_t window = windowId.toUInt(&ok);
    if (!ok)
        return false;
    xcb_connection_t *connection = xcb_connect(m_display.toLocal8Bit().constData(), nullptr);
    bool sent = false;
    if (!xcb_connection_has_error(connection)) {
        const auto intern = [connection](const char *name) {
            xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, quint16(std::strlen(name)), name), nullptr);
            const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            std::free(reply);
            return atom;
        };
        // Zeroed, so the data words that are not set below go out as 0.
        xcb_client_message_event_t message{};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = intern("WM_PROTOCOLS");
        message.data.data32[0] = intern("WM_DELETE_WINDOW");
        message.data.data32[1] = XCB_CURRENT_TIME;
        if (message.type != XCB_ATOM_NONE && message.data.data32[0] != XCB_ATOM_NONE) {
            // Checked: a window that is gone (or was made anew) is an error.
            const xcb_void_cookie_t cookie = xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&message));
            // Waits for the server's verdict, which also makes sure the event has been sent before
            // the connection closes.
            xcb_generic_error_t *error = xcb_request_check(connection, cookie);
            sent = error == nullptr;
            std::free(error);
        }
    }
    xcb_disconnect(connection);
    return sent;
}

// Returns the trimmed standard output. The result is empty if xdotool cannot start or takes over
// 20 seconds, but also if it simply printed nothing, so callers can't tell these apart.
QString VirtualDisplay::xdotool(const QStringList &arguments) const
{
    QProcess process;
    process.setProcessEnvironment(environment());
    process.start(QStringLiteral("xdotool"), arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput()).trimmed();
}

// Moves and clicks in one xdotool run. The point is relative to the window when an id is given,
// and to the screen otherwise.
void VirtualDisplay::click(const QString &windowId, QPoint at, int button) const
{
    QStringList move{QStringLiteral("mousemove")};
    if (!windowId.isEmpty())
        move << QStringLiteral("--window") << windowId;
    move << QString::number(at.x()) << QString::number(at.y()) << QStringLiteral("click") << QString::number(button);
    xdotool(move);
}

QList<VirtualDisplay::Window> VirtualDisplay::visibleWindows() const
{
    QList<Window> windows;
    const QStringList ids = xdotool({QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--class"), QStringLiteral("tovra")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression position(QStringLiteral("Position: (-?\\d+),(-?\\d+)"));
    static const QRegularExpression size(QStringLiteral("Geometry: (\\d+)x(\\d+)"));
    // A window can vanish between the search and this query; its text then matches neither pattern
    // and it is left out. "Position: -5,10" with "Geometry: 420x760" becomes the rectangle at (-5,
    // 10), 420 wide and 760 high.
    for (const QString &id : ids) {
        const QString text = xdotool({QStringLiteral("getwindowgeometry"), id});
        const auto p = position.match(text);
        const auto s = size.match(text);
        if (p.hasMatch() && s.hasMatch())
            windows.append({id, QRect(p.captured(1).toInt(), p.captured(2).toInt(), s.captured(1).toInt(), s.captured(2).toInt())});
    }
    return windows;
}

// Tells the icon by size and place, as trayer's bar is 24 pixels high along the top edge. A 24x24
// window at y 0 matches, the 420x760 main window doesn't. Without a match the result is a default
// Window.
VirtualDisplay::Window VirtualDisplay::dockedIcon() const
{
    for (const Window &w : visibleWindows()) {
        if (w.geometry.width() <= 32 && w.geometry.height() <= 32 && w.geometry.top() < 24)
            return w;
    }
    return {};
}

// Separate config, data and cache folders under m_home keep the run away from the user's own
// settings. They must be set before the start, since a running process no longer picks up changes.
TovraRun::TovraRun(const QProcessEnvironment &environment, const QStringList &arguments)
{
    QProcessEnvironment env = environment;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), m_home.filePath(QStringLiteral("cache")));
    m_process.setProcessEnvironment(env);
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(qEnvironmentVariable("TOVRA_BINARY"), arguments);
    m_started = m_process.waitForStarted(30000);
}

TovraRun::~TovraRun()
{
    // The output is read before the kill below, so a failed test shows what the program had
    // written up to then.
    if (QTest::currentTestFailed())
        qWarning().noquote() << "The program's output:\n" + QString::fromLocal8Bit(log());
    if (running()) {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
}

// Reading drains the process's buffer, so the pieces are kept in m_log and each call returns the
// whole output so far.
const QByteArray &TovraRun::log()
{
    m_log += m_process.readAll();
    return m_log;
}

// Searches from the start of the output, so a text logged before the call counts too. An exit ends
// the wait early, and the last search then decides whether the text had come.
bool TovraRun::waitForLog(const char *text, int limitMs)
{
    return waitFor([&] { return log().contains(text) || !running(); }, limitMs) && log().contains(text);
}

bool TovraRun::waitForEnd(int limitMs, const std::function<void()> &retry, int retryMs)
{
    const bool ended = waitFor([&] {
        log();
        return !running();
    }, limitMs, retry, retryMs);
    // Picks up what the program wrote between the last poll's read and its exit.
    log();
    return ended;
}

// False while the program still runs, so wait for the end first. A zero exit code is not enough: a
// sanitizer report in the output also fails it.
bool TovraRun::endedCleanly()
{
    // AddressSanitizer, LeakSanitizer and UBSan all name themselves.
    return !running() && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0 && !log().contains("Sanitizer")
        && !log().contains("runtime error:");
}

// The code is added only for an ended program, as in "ended with exit code 0; output ends: ..."
// followed by the last 600 bytes.
QByteArray TovraRun::report()
{
    QByteArray out = running() ? QByteArray("still running")
                               : "ended with " + QByteArray(m_process.exitStatus() == QProcess::NormalExit ? "exit code " : "a crash, code ")
            + QByteArray::number(m_process.exitCode());
    // Qt Test cuts long messages; the whole output is printed at the end.
    return out + "; output ends: ..." + log().right(600);
}
