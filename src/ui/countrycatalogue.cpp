/*
 * Finds countries by binary search in the table built into the program and derives the flag paths
 * from their codes.
 */
#include "countrycatalogue.h"

#include "countrydata.h"

#include <algorithm>
#include <cstring>

QString Country::displayName(const QString &lang) const
{
    return lang == QLatin1String("ru") ? russianName : name;
}

QString Country::flagPath() const
{
    return QStringLiteral(":/flags/") + isoCode.toLower() + QStringLiteral(".png");
}

QUrl Country::flagUrl() const
{
    return QUrl(QStringLiteral("qrc") + flagPath());
}

std::optional<Country> CountryCatalogue::find(const QString &isoCode)
{
    if (isoCode.size() != 2)
        return std::nullopt;
    const QByteArray code = isoCode.toUpper().toLatin1();
    const CountryData::Row *begin = CountryData::rows;
    const CountryData::Row *end = CountryData::rows + CountryData::rowCount;
    // The search is only correct while the rows stay sorted by code in strcmp order.
    const auto *row = std::lower_bound(begin, end, code, [](const CountryData::Row &r, const QByteArray &c) {
        return std::strcmp(r.code, c.constData()) < 0;
    });
    // For an absent code the search stops at the next higher row or at the end, so equality still
    // has to be checked.
    if (row == end || code != row->code)
        return std::nullopt;
    return Country{QString::fromLatin1(row->code), QString::fromUtf8(row->name), QString::fromUtf8(row->russianName)};
}

int CountryCatalogue::size()
{
    return CountryData::rowCount;
}
