#pragma once

#include "traykit.h"

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

// The tray on Qt: QSystemTrayIcon and a QMenu.
//
// Where the desktop draws tray menus itself (a StatusNotifierItem host: KDE,
// GNOME with AppIndicator), the menu is handed to
// QSystemTrayIcon::setContextMenu, which exports it over D-Bus; the host then
// opens it on its own click. Elsewhere (an XEmbed tray, Windows) it is not:
// QSystemTrayIcon would open it on every right click, and the controller
// decides when it opens.

class QtTrayMenuItem : public TrayMenuItem
{
    Q_OBJECT
public:
    explicit QtTrayMenuItem(const QString &label);
    void setLabel(const QString &label) override { m_action.setText(label); }
    QString label() const override { return m_action.text(); }
    QAction *action() { return &m_action; }

private:
    QAction m_action;
};

class QtTrayMenu : public TrayMenu
{
    Q_OBJECT
public:
    QtTrayMenu();
    void addItem(TrayMenuItem *item) override;
    void addSeparator() override { m_menu.addSeparator(); }
    QMenu *menu() { return &m_menu; }

private:
    QMenu m_menu;
};

class QtTrayIcon : public TrayIcon
{
    Q_OBJECT
public:
    // `hostDrawsMenu`: the desktop shows the context menu itself.
    explicit QtTrayIcon(bool hostDrawsMenu);
    void setVisible(bool visible) override { m_icon.setVisible(visible); }
    void setToolTip(const QString &text) override { m_icon.setToolTip(text); }
    void setIconImage(const QString &path) override;
    void setContextMenu(TrayMenu *menu) override;
    void openContextMenu() override;
    QSystemTrayIcon *systemTrayIcon() { return &m_icon; }
    bool hostDrawsMenu() const { return m_hostDrawsMenu; }

private:
    QSystemTrayIcon m_icon;
    QPointer<TrayMenu> m_menu;
    bool m_hostDrawsMenu;
};

class QtTrayKit : public TrayKit
{
public:
    bool isTrayAvailable() const override;
    // Null, with one log line, where the desktop has no notification area.
    std::unique_ptr<TrayIcon> createIcon() override;
    std::unique_ptr<TrayMenu> createMenu() override;
    std::unique_ptr<TrayMenuItem> createMenuItem(const QString &label) override;
};
