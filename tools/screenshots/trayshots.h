#pragma once

#include <QString>

// The tray's icon, tooltip and opened menu, connected with the window in
// front and disconnected with it hidden: tray-<state>-<lang>.png.
bool renderTrayMenus(const QString &outDir, const QString &lang);
