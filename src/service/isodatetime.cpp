#include "isodatetime.h"

#include <algorithm>

namespace {

constexpr qint64 msPerHour = 3600 * 1000;
constexpr qint64 msPerMinute = 60 * 1000;
constexpr qint64 msPerDay = 24 * msPerHour;

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool allDigits(QStringView text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isDigit);
}

// A run of ASCII digits as a number; nullopt for anything else.
std::optional<qint64> number(QStringView text)
{
    if (!allDigits(text) || text.size() > 15)
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text)
        value = value * 10 + (c.unicode() - '0');
    return value;
}

bool isSign(QChar c)
{
    // ISO 8601 writes the minus as U+2212; the hyphen stands in for it.
    return c == QLatin1Char('+') || c == QLatin1Char('-') || c == QChar(0x2212);
}

// ISO counts a year 0 (1 BC); QDate goes from 1 BC as -1 straight to 1 AD.
std::optional<int> qtYear(qint64 isoYear)
{
    if (isoYear > 9'999'999 || isoYear < -9'999'999)
        return std::nullopt;
    return int(isoYear <= 0 ? isoYear - 1 : isoYear);
}

QDate calendarDate(qint64 year, qint64 month, qint64 day)
{
    const auto y = qtYear(year);
    return y && month <= 12 && day <= 31 ? QDate(*y, int(month), int(day)) : QDate();
}

QDate ordinalDate(qint64 year, qint64 dayOfYear)
{
    const auto y = qtYear(year);
    if (!y || dayOfYear < 1)
        return {};
    const QDate first(*y, 1, 1);
    return first.isValid() && dayOfYear <= first.daysInYear() ? first.addDays(dayOfYear - 1) : QDate();
}

QDate weekDate(qint64 year, qint64 week, qint64 weekday)
{
    const auto y = qtYear(year);
    if (!y || week < 1 || week > 53 || weekday < 1 || weekday > 7)
        return {};
    // Week 1 is the week (Monday first) that holds 4 January.
    const QDate fourth(*y, 1, 4);
    if (!fourth.isValid())
        return {};
    const QDate date = fourth.addDays(1 - fourth.dayOfWeek() + (week - 1) * 7 + (weekday - 1));
    int weekYear = 0;
    // Week 53 exists only in some years: it must come back as itself.
    return date.weekNumber(&weekYear) == week && weekYear == *y ? date : QDate();
}

QDate parseDate(QStringView text)
{
    if (text.isEmpty())
        return {};
    if (isSign(text.front())) {
        // Expanded years, in the extended format only: the basic one cannot
        // tell where such a year ends.
        const qsizetype dash = text.indexOf(QLatin1Char('-'), 1);
        if (dash < 5)
            return {};
        const auto digits = number(text.mid(1, dash - 1));
        if (!digits)
            return {};
        const qint64 year = text.front() == QLatin1Char('+') ? *digits : -*digits;
        const QStringView rest = text.mid(dash + 1);
        if (rest.startsWith(QLatin1Char('W')) && rest.size() == 5 && rest.at(3) == QLatin1Char('-'))
            return weekDate(year, number(rest.mid(1, 2)).value_or(0), number(rest.mid(4, 1)).value_or(0));
        if (rest.size() == 3)
            return ordinalDate(year, number(rest).value_or(0));
        if (rest.size() == 5 && rest.at(2) == QLatin1Char('-'))
            return calendarDate(year, number(rest.left(2)).value_or(0), number(rest.mid(3, 2)).value_or(0));
        return {};
    }

    const auto year = number(text.left(4));
    if (!year || text.size() < 4)
        return {};
    const QStringView rest = text.mid(4);
    const auto at = [&](qsizetype from, qsizetype length) { return number(rest.mid(from, length)).value_or(0); };
    // Extended: -MM-DD, -DDD, -Www-D.
    if (rest.size() == 6 && rest.startsWith(QLatin1Char('-')) && rest.at(3) == QLatin1Char('-') && allDigits(rest.mid(1, 2)) && allDigits(rest.mid(4, 2)))
        return calendarDate(*year, at(1, 2), at(4, 2));
    if (rest.size() == 4 && rest.startsWith(QLatin1Char('-')) && allDigits(rest.mid(1)))
        return ordinalDate(*year, at(1, 3));
    if (rest.size() == 6 && rest.startsWith(QLatin1String("-W")) && rest.at(4) == QLatin1Char('-') && allDigits(rest.mid(2, 2)) && allDigits(rest.mid(5, 1)))
        return weekDate(*year, at(2, 2), at(5, 1));
    // Basic: MMDD, DDD, WwwD.
    if (rest.size() == 4 && allDigits(rest))
        return calendarDate(*year, at(0, 2), at(2, 2));
    if (rest.size() == 3 && allDigits(rest))
        return ordinalDate(*year, at(0, 3));
    if (rest.size() == 4 && rest.startsWith(QLatin1Char('W')) && allDigits(rest.mid(1)))
        return weekDate(*year, at(1, 2), at(3, 1));
    return {};
}

// A zone designator: its offset from UTC in seconds.
std::optional<int> parseZone(QStringView text)
{
    if (text == QLatin1String("Z") || text == QLatin1String("z"))
        return 0;
    if (text.size() < 3 || !isSign(text.front()))
        return std::nullopt;
    const int sign = text.front() == QLatin1Char('+') ? 1 : -1;
    QString digits = text.mid(1).toString();
    if (digits.size() == 5 && digits.at(2) == QLatin1Char(':'))
        digits.remove(2, 1);
    if ((digits.size() != 2 && digits.size() != 4) || !allDigits(digits))
        return std::nullopt;
    const qint64 hours = number(QStringView(digits).left(2)).value_or(99);
    const qint64 minutes = digits.size() == 4 ? number(QStringView(digits).mid(2)).value_or(99) : 0;
    if (hours > 23 || minutes > 59)
        return std::nullopt;
    return sign * int(hours * 3600 + minutes * 60);
}

// The time of day in milliseconds (86,400,000 for 24:00), or nullopt.
std::optional<qint64> parseTimeOfDay(QStringView text)
{
    // The fraction belongs to the last element given.
    qsizetype mark = text.indexOf(QLatin1Char('.'));
    if (mark < 0)
        mark = text.indexOf(QLatin1Char(','));
    const QStringView whole = mark < 0 ? text : text.left(mark);
    const QStringView fraction = mark < 0 ? QStringView() : text.mid(mark + 1);
    if (mark >= 0 && !allDigits(fraction))
        return std::nullopt;

    QList<QStringView> elements;
    if (whole.contains(QLatin1Char(':'))) {
        elements = whole.split(QLatin1Char(':'));
    } else {
        if (whole.size() % 2 != 0)
            return std::nullopt;
        for (qsizetype i = 0; i < whole.size(); i += 2)
            elements.append(whole.mid(i, 2));
    }
    if (elements.isEmpty() || elements.size() > 3)
        return std::nullopt;
    qint64 values[3] = {0, 0, 0};
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const auto value = elements.at(i).size() == 2 ? number(elements.at(i)) : std::nullopt;
        if (!value)
            return std::nullopt;
        values[i] = *value;
    }
    const qint64 hours = values[0], minutes = values[1], seconds = values[2];
    // Second 60 is a leap second.
    if (hours > 24 || minutes > 59 || seconds > 60)
        return std::nullopt;
    constexpr qint64 units[3] = {msPerHour, msPerMinute, 1000};
    qint64 fractionMs = 0;
    if (!fraction.isEmpty()) {
        const QStringView kept = fraction.left(9);
        qint64 scale = 1;
        for (qsizetype i = 0; i < kept.size(); ++i)
            scale *= 10;
        fractionMs = units[elements.size() - 1] * number(kept).value_or(0) / scale;
    }
    const qint64 total = hours * msPerHour + minutes * msPerMinute + seconds * 1000 + fractionMs;
    if (hours == 24 && total != msPerDay)
        return std::nullopt;
    return total;
}

} // namespace

std::optional<QDateTime> parseIsoDateTime(const QString &input)
{
    const QString text = input.trimmed();
    qsizetype separator = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('T') || c == QLatin1Char('t') || c == QLatin1Char(' ')) {
            separator = i;
            break;
        }
    }
    const QDate date = parseDate(separator < 0 ? QStringView(text) : QStringView(text).left(separator));
    if (!date.isValid())
        return std::nullopt;
    if (separator < 0)
        return QDateTime(date, QTime(0, 0));

    QStringView time = QStringView(text).mid(separator + 1);
    std::optional<int> offset;
    qsizetype zoneAt = -1;
    for (qsizetype i = 1; i < time.size(); ++i) {
        const QChar c = time.at(i);
        if (c == QLatin1Char('Z') || c == QLatin1Char('z') || isSign(c)) {
            zoneAt = i;
            break;
        }
    }
    if (zoneAt >= 0) {
        offset = parseZone(time.mid(zoneAt));
        if (!offset)
            return std::nullopt;
        time = time.left(zoneAt);
    }
    const auto ms = parseTimeOfDay(time);
    if (!ms)
        return std::nullopt;

    if (offset) {
        const QDateTime moment = QDateTime(date, QTime(0, 0), Qt::UTC).addMSecs(*ms - qint64(*offset) * 1000);
        return moment.isValid() ? std::optional<QDateTime>(moment) : std::nullopt;
    }
    const QDateTime local(date.addDays(*ms / msPerDay), QTime::fromMSecsSinceStartOfDay(int(*ms % msPerDay)));
    return local.isValid() ? std::optional<QDateTime>(local) : std::nullopt;
}
