#pragma once

#include <QString>

// The program's name and where it keeps its files for this user: the
// preferences in the configuration folder and the log in the data folder,
// each under one "Tovra" folder (~/.config/Tovra, ~/.local/share/Tovra on
// Linux; %LOCALAPPDATA%\Tovra on Windows).
namespace AppPaths {

// Names the application "Tovra" with its version. No organisation is set: it
// would add a second "Tovra" level to every standard location.
void setApplicationIdentity();

QString preferencesFile(); // <config>/Tovra/preferences.ini
QString logDirectory();    // <data>/Tovra/logs

} // namespace AppPaths
