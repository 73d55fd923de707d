/*
 * Puts Qt's tray classes behind the TrayKit interfaces: each wrapper holds its Qt object as a
 * member and passes that object's signals on as its own. createIcon() finds out who draws the menu
 * and tells the icon, whose setContextMenu() hands the QMenu to Qt only if the host draws it.
 * openContextMenu() pops the same menu up from this process.
 */
#include "qttraykit.h"

#include "core/logging.h"
#include "trayhost.h"

#include <QCursor>
#include <QIcon>

QtTrayMenuItem::QtTrayMenuItem(const QString &label)
    : m_action(label)
{
    m_action.setCheckable(false);
    connect(&m_action, &QAction::triggered, this, &TrayMenuItem::clicked);
}

QtTrayMenu::QtTrayMenu()
{
    m_menu.setObjectName(QStringLiteral("trayMenu"));
    connect(&m_menu, &QMenu::aboutToShow, this, &TrayMenu::aboutToShow);
    connect(&m_menu, &QMenu::aboutToHide, this, &TrayMenu::aboutToHide);
}

void QtTrayMenu::addItem(TrayMenuItem *item)
{
    // An item of another kit is ignored. QMenu does not own the action, which stays a member of
    // the item: destroying the item takes its entry out of the menu, so the caller must keep items
    // as long as they are to show.
    if (auto *qtItem = qobject_cast<QtTrayMenuItem *>(item))
        m_menu.addAction(qtItem->action());
}

QtTrayIcon::QtTrayIcon(bool hostDrawsMenu)
    : m_hostDrawsMenu(hostDrawsMenu)
{
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            Q_EMIT clicked();
            break;
        case QSystemTrayIcon::Context:
            Q_EMIT rightClicked();
            break;
        case QSystemTrayIcon::DoubleClick:
            Q_EMIT doubleClicked();
            break;
        default:
            break;
        }
    });
}

void QtTrayIcon::setIconImage(const QString &path)
{
    QIcon icon(path);
    // A platform may recolour a mask image to suit its theme; this keeps the file's own colours.
    icon.setIsMask(false);
    m_icon.setIcon(icon);
}

void QtTrayIcon::setContextMenu(TrayMenu *menu)
{
    // A QPointer, so once the menu is destroyed openContextMenu() finds null and does nothing.
    m_menu = menu;
    if (m_hostDrawsMenu) {
        auto *qtMenu = qobject_cast<QtTrayMenu *>(menu);
        m_icon.setContextMenu(qtMenu ? qtMenu->menu() : nullptr);
    }
}

void QtTrayIcon::openContextMenu()
{
    auto *menu = qobject_cast<QtTrayMenu *>(m_menu.data());
    if (!menu)
        return;
    const QRect area = m_icon.geometry();
    // Without a known icon position the rectangle is not valid, and the menu opens at the mouse
    // pointer.
    const QPoint at = area.isValid() ? area.bottomLeft() : QCursor::pos();
    menu->menu()->popup(at);
    menu->menu()->activateWindow();
}

bool QtTrayKit::isTrayAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

std::unique_ptr<TrayIcon> QtTrayKit::createIcon()
{
    if (!isTrayAvailable()) {
        qCWarning(lcDesktop) << "No system tray on this desktop; running without a tray icon";
        return nullptr;
    }
    // Asked once for each icon and then fixed for that icon's life.
    const bool hostDrawsMenu = trayHostDrawsMenus();
    qCInfo(lcDesktop) << (hostDrawsMenu ? "Tray icon: the desktop's StatusNotifierItem host draws its menu"
                                        : "Tray icon: Tovra opens its menu itself");
    return std::make_unique<QtTrayIcon>(hostDrawsMenu);
}

std::unique_ptr<TrayMenu> QtTrayKit::createMenu()
{
    return std::make_unique<QtTrayMenu>();
}

std::unique_ptr<TrayMenuItem> QtTrayKit::createMenuItem(const QString &label)
{
    return std::make_unique<QtTrayMenuItem>(label);
}
