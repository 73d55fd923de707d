#pragma once

#include <QDate>
#include <QString>

namespace DateFormat {

// `date` in the medium form of the locale `localeName` (year, abbreviated
// month, day), as ICU's CLDR data gives it: "Jan 5, 2026" for en_US,
// "5 янв. 2026 г." for ru_RU. The locale name may be written as the system
// writes it ("ru_RU.UTF-8", "ru-RU"); an empty or unknown one gives ICU's
// nearest fallback. Empty for an invalid date.
QString mediumDate(QDate date, const QString &localeName);

} // namespace DateFormat
