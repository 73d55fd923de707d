#pragma once

#include <QByteArray>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <memory>

// The real program on a real X display (Xvfb), for the tests that drive it
// from outside as a user and a desktop do. Everything started here is stopped
// by process id when its owner goes. Every wait is for a condition, with
// limits generous enough for a loaded machine and a sanitizer build.

// Calls `probe` until it returns true or `limitMs` runs out; `retry`, when
// given, runs every `retryMs` meanwhile (for a click that got lost).
bool waitFor(const std::function<bool()> &probe, int limitMs, const std::function<void()> &retry = {}, int retryMs = 5000);

// Stops a started process: politely, then by force.
void stopProcess(QProcess &process);

// A private X display, optionally with the `trayer` tray host (XEmbed).
class VirtualDisplay
{
public:
    ~VirtualDisplay();

    // Empty when the display (and the tray host) is up, else what failed.
    QString start(bool withTrayHost);
    QString name() const { return m_display; }
    // The display and the X11 platform; everything else as given.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;

    struct Window {
        QString id;
        QRect geometry;
    };
    // The program's visible windows and their geometry.
    QList<Window> visibleWindows() const;
    // The small window docked at the top: the tray icon in trayer's panel.
    Window dockedIcon() const;
    // xdotool's answer, trimmed; empty on failure.
    QString xdotool(const QStringList &arguments) const;
    // A click of `button` at `at`, relative to the window, or to the screen
    // when `windowId` is empty.
    void click(const QString &windowId, QPoint at, int button = 1) const;
    // Asks the window to close, as a window manager's close button does
    // (WM_DELETE_WINDOW).
    bool requestClose(const QString &windowId) const;

private:
    bool trayHostReady() const;

    QProcess m_xvfb;
    QProcess m_trayer;
    QString m_display;
};

// One run of the program with a home folder of its own; its output (stdout
// and stderr) is collected, and printed whole when the test failed. Killed
// when the object goes, if still running.
class TovraRun
{
public:
    TovraRun(const QProcessEnvironment &environment, const QStringList &arguments);
    ~TovraRun();

    bool started() const { return m_started; }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Waits until the output holds `text`; false when the program ended or
    // the time ran out first.
    bool waitForLog(const char *text, int limitMs);
    // Asks the program to end, as the system does (SIGTERM).
    void requestEnd() { m_process.terminate(); }
    // Waits for the end; `retry` as in waitFor.
    bool waitForEnd(int limitMs, const std::function<void()> &retry = {}, int retryMs = 10000);
    // Everything the program wrote so far.
    const QByteArray &log();
    // Ended by itself with exit code 0 and no sanitizer report.
    bool endedCleanly();
    // How it ended and the end of its output, for a failure message.
    QByteArray report();

private:
    QTemporaryDir m_home;
    QProcess m_process;
    QByteArray m_log;
    bool m_started = false;
};
