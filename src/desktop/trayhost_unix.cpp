#include "trayhost.h"

#include <QDBusConnection>
#include <QDBusInterface>

bool trayHostDrawsMenus()
{
    // The question Qt asks before it picks its D-Bus tray over XEmbed.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    QDBusInterface host(watcher, QStringLiteral("/StatusNotifierWatcher"), watcher, bus);
    return host.isValid() && host.property("IsStatusNotifierHostRegistered").toBool();
}
