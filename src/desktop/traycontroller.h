#pragma once

#include "core/tunnelstage.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>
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
// click connects or disconnects.
//
// Without a tray (the kit makes no icon) the client runs on without one.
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
    // is to start hidden.
    void buildTrayAndShowWindow(bool hideOnStart);
    // Frees the items, the menu and the icon (the icon leaves the tray).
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

Q_SIGNALS:
    // The icon changed picture or tooltip, or the labels changed.
    void trayUpdated();

private:
    void buildTrayMenu(TrayIcon *icon);
    void setToggleLabel(TunnelStage stage);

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
};
