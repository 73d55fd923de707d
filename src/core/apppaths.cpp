/*
 * Sets the application's identity and builds its per-user file paths, which do not depend on that
 * identity having been set.
 */
#include "apppaths.h"

#include "buildsettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

namespace AppPaths {

namespace {

const QString folderName = QStringLiteral("Tovra");

QString under(QStandardPaths::StandardLocation location, const QString &path)
{
    // The Generic locations carry no application name, so the folder is added here. Only a path is
    // made; nothing is created on disk.
    return QDir(QStandardPaths::writableLocation(location)).filePath(folderName + QLatin1Char('/') + path);
}

} // namespace

void setApplicationIdentity()
{
    QCoreApplication::setApplicationName(folderName);
    QCoreApplication::setOrganizationName(QString());
    QCoreApplication::setApplicationVersion(QString::fromLatin1(BuildSettings::appVersion));
}

QString preferencesFile()
{
    return under(QStandardPaths::GenericConfigLocation, QStringLiteral("preferences.ini"));
}

QString logDirectory()
{
    return under(QStandardPaths::GenericDataLocation, QStringLiteral("logs"));
}

} // namespace AppPaths
