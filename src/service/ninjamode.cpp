/*
 * Turns the text into a set of tokens and looks up each name form the client answers to; a single
 * match is enough.
 */
#include "ninjamode.h"

#include <QSet>
#include <QStringList>

bool parseNinjaMode(const std::optional<QString> &value, const ClientNames &client)
{
    if (!value)
        return false;
    QSet<QString> tokens;
    const QStringList pieces = value->toLower().split(QLatin1Char(','));
    for (const QString &piece : pieces) {
        const QString token = piece.trimmed();
        // Dropping empty pieces keeps "a,,b" from matching a client whose language or version is
        // empty.
        if (!token.isEmpty())
            tokens.insert(token);
    }
    if (tokens.isEmpty())
        return false;

    const QString platform = client.platformWord.toLower();
    const QString language = client.language.toLower();
    const QString version = client.version.toLower();
    // With linux, en and 1.2 the combined forms are linux_en, linux_1.2, linux_en_1.2 and
    // linux_1.2_en.
    const QString prefix = platform + QLatin1Char('_');
    const QStringList names = {
        QStringLiteral("true"),
        platform,
        language,
        version,
        prefix + language,
        prefix + version,
        prefix + language + QLatin1Char('_') + version,
        prefix + version + QLatin1Char('_') + language,
    };
    for (const QString &name : names) {
        if (tokens.contains(name))
            return true;
    }
    return false;
}
