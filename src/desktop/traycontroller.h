#pragma once

#include "core/tunnelstage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class AppState;
class ConnectionController;
class TrayIcon;
class TrayKit;
class TrayMenu;
class TrayMenuItem;
class WindowController;

// The notification-area icon and its menu. The picture and the tooltip show
// whether the tunnel is connected; the menu shows or hides the window,
// connects or disconnects, and quits. A left click opens the menu, a right
// click connects or disconnects (where the desktop passes right clicks on; a
// desktop that draws the menu itself opens it on the right click).
//
// While the menu is open it stands for the window as it was when the menu
// opened: the open menu takes the focus from the window, which must not turn
// "Hide" into "Show".
//
// Without a tray (the kit makes no icon) the client runs on without one, and
// one tip says that closing the window quits. Before start-up builds the icon,
// closing the window hides it when the desktop has a tray: the icon comes at
// the end of start-up and the window stays hidden (unless no icon could be
// made after all: then it shows again).
class TrayController : public QObject
{
    Q_OBJECT
public:
    TrayController(AppState *state, ConnectionController *connection, WindowController *window, TrayKit *kit,
                   QObject *parent = nullptr);
    ~TrayController() override;

    // Builds the icon and the menu once; later calls do nothing.
    void buildTray();
    // The end of start-up: builds the tray, then shows the window unless it
    // is to start hidden or was closed to the tray meanwhile.
    void buildTrayAndShowWindow(bool hideOnStart);
    // Whether closing the window may hide it: there is an icon to bring it
    // back, or start-up has yet to build one and the desktop has a tray.
    bool canHideWindow() const;
    // Takes the icon out of the tray at once and frees the icon, the menu and
    // the items on the next turn of the event loop: it may be called from
    // inside one of their own signals (the menu's Quit).
    void tearDown();

    // Brings the show/hide and connect/disconnect labels up to date.
    QCoro::Task<> updateTrayMenu();
    // Picture, tooltip and connect label for `stage`.
    void updateTrayIconForStage(TunnelStage stage);

    QCoro::Task<> toggleVpnFromTray();
    QCoro::Task<> openTrayMenuFromLeftClick();
    QCoro::Task<> onShowWindowClicked();
    // Disconnects, removes the icon and ends the program with exit code 0.
    QCoro::Task<> onExitAppClicked();

    TrayIcon *trayIcon() const { return m_trayIcon.get(); }
    TrayMenu *trayMenu() const { return m_trayMenu.get(); }
    TrayMenuItem *trayShowItem() const { return m_trayShowItem; }
    TrayMenuItem *trayToggleItem() const { return m_trayToggleItem; }
    std::vector<TrayMenuItem *> trayMenuItems() const;

    // The asset behind the picture and the hover text for a stage.
    static QString iconPath(TunnelStage stage);
    static QString toolTip(TunnelStage stage);
    static QString showLabel(bool windowActive);
    static QString toggleLabel(TunnelStage stage);
    static QString quitLabel();
    // The tip shown when the desktop has no notification area.
    static QStringList noTrayTip();

Q_SIGNALS:
    // The icon changed picture or tooltip, or the labels changed.
    void trayUpdated();

private:
    enum class Release { Now, Later };
    void buildTrayMenu(TrayIcon *icon);
    void setToggleLabel(TunnelStage stage);
    void release(Release when);
    // Whether the window counts as active for the tray: while the menu is
    // open, as it was when the menu opened; otherwise as it is now.
    QCoro::Task<bool> windowActiveForTray();
    QCoro::Task<> onMenuAboutToShow();
    void onMenuAboutToHide();

    AppState *m_state;
    QPointer<ConnectionController> m_connection;
    QPointer<WindowController> m_window;
    TrayKit *m_kit;

    std::unique_ptr<TrayIcon> m_trayIcon;
    std::unique_ptr<TrayMenu> m_trayMenu;
    std::vector<std::unique_ptr<TrayMenuItem>> m_trayMenuItems;
    TrayMenuItem *m_trayShowItem = nullptr;
    TrayMenuItem *m_trayToggleItem = nullptr;
    bool m_isQuitting = false;
    bool m_trayAsked = false; // buildTray has asked the kit for an icon
    // The window's state as the open menu found it; none while it is closed.
    std::optional<bool> m_windowActiveAtMenuOpen;
    // Bumped when the menu opens or closes, so that a late answer or a
    // deferred reset meant for an earlier opening is dropped.
    int m_menuGeneration = 0;
};
