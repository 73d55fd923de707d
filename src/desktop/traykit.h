#pragma once

#include <QObject>
#include <QString>

#include <memory>

// The notification-area icon, its menu and the menu's items, as the client
// uses them. Calls are synchronous. A create call answers null when the
// native side cannot make the object; the caller then goes on without it.
// Destroying an object frees its native resources.

class TrayMenuItem : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setLabel(const QString &label) = 0;
    virtual QString label() const = 0;

Q_SIGNALS:
    // The user picked the item.
    void clicked();
};

class TrayMenu : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Entries appear in the order they are added. The menu does not own the
    // item; an item destroyed first leaves the menu.
    virtual void addItem(TrayMenuItem *item) = 0;
    virtual void addSeparator() = 0;

Q_SIGNALS:
    // The menu is about to open (ours or the one the desktop draws).
    void aboutToShow();
    // The menu is closing. When the user picked an item, its clicked comes
    // after this, possibly a turn of the event loop later.
    void aboutToHide();
};

class TrayIcon : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    virtual void setVisible(bool visible) = 0;
    virtual void setToolTip(const QString &text) = 0;
    // `path` names an image file (a resource path such as
    // ":/assets/green.ico"). The picture changes at once; it is never drawn
    // as a monochrome template.
    virtual void setIconImage(const QString &path) = 0;
    // The icon's menu: openContextMenu shows it, and a desktop that draws
    // tray menus itself (a StatusNotifierItem host) shows it natively on its
    // own click. It must outlive the icon's use of it (null detaches it).
    virtual void setContextMenu(TrayMenu *menu) = 0;
    // Opens the context menu now, at the icon.
    virtual void openContextMenu() = 0;

Q_SIGNALS:
    // Clicked with the primary button.
    void clicked();
    void rightClicked();
    void doubleClicked();
};

class TrayKit
{
public:
    virtual ~TrayKit() = default;
    // Whether the desktop has a notification area to put an icon in, asked
    // without making one.
    virtual bool isTrayAvailable() const = 0;
    virtual std::unique_ptr<TrayIcon> createIcon() = 0;
    virtual std::unique_ptr<TrayMenu> createMenu() = 0;
    // An ordinary item (no check mark) with `label`.
    virtual std::unique_ptr<TrayMenuItem> createMenuItem(const QString &label) = 0;
};
