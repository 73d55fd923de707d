#pragma once

#include <QString>
#include <QUrl>

#include <optional>

// One country of the catalogue the client is built with.
struct Country {
    QString isoCode;     // two upper-case letters
    QString name;        // English
    QString russianName;

    // The name in the interface language ("ru" or anything else for English).
    QString displayName(const QString &lang) const;
    // The small flag picture (3:2 PNG) compiled into the program.
    QString flagPath() const; // ":/flags/de.png"
    QUrl flagUrl() const;     // "qrc:/flags/de.png"
};

// The countries the client knows, with their names and flags. The table is
// made at build time from Debian's iso-codes and iso-flags-svg; nothing is
// read from those packages at run time.
class CountryCatalogue
{
public:
    // The country of a two-letter ISO code (either case); nothing when the
    // catalogue does not know the code.
    static std::optional<Country> find(const QString &isoCode);
    static int size();
};
