/*
 * Joins the semicolon-separated pieces of a build setting, each trimmed, into the client token.
 */
#include "apitoken.h"

#include "buildsettings.h"

#include <QStringList>

QString getApiToken()
{
    const QStringList pieces = QString::fromLatin1(BuildSettings::clientTokenPieces).split(QLatin1Char(';'));
    QString token;
    for (const QString &piece : pieces)
        token += piece.trimmed();
    return token;
}
