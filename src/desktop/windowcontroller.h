#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>

class WindowManager;

// The main window's side of the desktop integration: closing hides it to the
// tray, the window events keep the tray's labels current, and the tray shows
// and hides the window through here. Every call goes through the window
// manager; when the manager fails, the controller logs one line and goes on
// with what it last knew (`isWindowVisible`).
class WindowController : public QObject
{
    Q_OBJECT
public:
    // `hideOnStart`: the window starts hidden ("hide at start" or the
    // command line).
    WindowController(WindowManager *manager, bool hideOnStart, QObject *parent = nullptr);

    // What the controller last knew about the window: at first the opposite
    // of `hideOnStart`.
    bool isWindowVisible() const { return m_isWindowVisible; }
    // The close button hid the window, and nothing has shown it since.
    bool isClosedToTray() const { return m_closedToTray; }

    // The first showing, before the views start: waits until the window can
    // be shown, then shows and focuses it unless `hideOnStart`. Failures are
    // logged.
    static QCoro::Task<> showAtStart(WindowManager *manager, bool hideOnStart);

    // Starts following the window's events and holds back its close button.
    QCoro::Task<> attach();
    // Stops following the window's events.
    void detach();

    // Whether the tray should offer "Hide": visible, not minimised, focused.
    QCoro::Task<bool> isMainWindowActiveForTray();
    QCoro::Task<> hideMainWindowToTray();
    QCoro::Task<> showMainWindowFromTray();

    // Whether closing may hide the window: only when a tray icon can bring it
    // back. Without one a close quits instead. Unset: always.
    void setCanHideToTray(std::function<bool()> canHide) { m_canHideToTray = std::move(canHide); }

Q_SIGNALS:
    // The window was hidden, shown, minimised, focused or left: the tray's
    // labels may have to change.
    void windowStateChanged();
    // A close with no tray to come back from: the app should quit.
    void quitRequested();

private:
    QCoro::Task<> onCloseRequested();
    void onShownOrFocused();
    void onMinimized();
    void onBlurred();

    QPointer<WindowManager> m_manager;
    bool m_isWindowVisible;
    bool m_closedToTray = false;
    bool m_attached = false;
    std::function<bool()> m_canHideToTray;
};
