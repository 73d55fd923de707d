/*
 * Formats a calendar day through ICU in two steps: the locale name is reduced to a form ICU
 * accepts, then the locale's own pattern for year, short month and day is looked up and applied.
 * When ICU has no pattern or formatter, the date comes back in ISO form with a warning in the log,
 * so a valid date still yields text.
 */
#include "dateformat.h"

#include "logging.h"

#include <QDateTime>

#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <memory>

namespace DateFormat {

namespace {

icu::Locale icuLocale(const QString &localeName)
{
    QString name = localeName.trimmed();
    // Drops the encoding and the modifier: "ru_RU.UTF-8" becomes "ru_RU", "de_DE@euro" becomes
    // "de_DE".
    for (const QChar cut : {QLatin1Char('.'), QLatin1Char('@')}) {
        const int at = name.indexOf(cut);
        if (at >= 0)
            name.truncate(at);
    }
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    // Tested after the cut, so "C.UTF-8" counts as "C" here too.
    if (name.isEmpty() || name == QLatin1String("C") || name == QLatin1String("POSIX"))
        name = QStringLiteral("en_US");
    return icu::Locale::createCanonical(name.toLatin1().constData());
}

QString toQString(const icu::UnicodeString &text)
{
    // The length is passed because ICU's buffer need not end in a null; the QString takes its own
    // copy.
    return QString(reinterpret_cast<const QChar *>(text.getBuffer()), text.length());
}

} // namespace

QString mediumDate(QDate date, const QString &localeName)
{
    if (!date.isValid())
        return {};
    const icu::Locale locale = icuLocale(localeName);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status) || !generator) {
        qCWarning(lcApp) << "No date patterns for locale" << localeName << u_errorName(status);
        return date.toString(Qt::ISODate);
    }
    // "yMMMd" names the wanted fields, not their order; the generator returns the locale's order
    // and punctuation, such as "MMM d, y" for en_US.
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString("yMMMd"), status);
    icu::SimpleDateFormat format(pattern, locale, status);
    // ICU calls do nothing once status holds a failure, so this one check covers both the pattern
    // and the formatter.
    if (U_FAILURE(status)) {
        qCWarning(lcApp) << "No date format for locale" << localeName << u_errorName(status);
        return date.toString(Qt::ISODate);
    }
    // The calendar day itself is formatted: noon UTC, read in UTC, is that
    // day in every zone of the formatter.
    format.adoptTimeZone(icu::TimeZone::getGMT()->clone());
    const UDate moment = UDate(QDateTime(date, QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
    icu::UnicodeString text;
    format.format(moment, text);
    return toQString(text);
}

} // namespace DateFormat
