#pragma once

// Whether the desktop's notification area draws tray menus itself: a
// StatusNotifierItem host is registered on the session bus (KDE, GNOME with
// AppIndicator). Qt then shows the tray icon through D-Bus and exports its
// context menu; an XEmbed tray and Windows leave the menu to the program.
bool trayHostDrawsMenus();
