/*
 * Decides whether the subscription still runs by turning "paid_until" into a moment and comparing
 * it with the given clock.
 */
#include "subscription.h"

#include "core/clock.h"
#include "core/logging.h"

#include <QRegularExpression>

std::optional<QDateTime> parseIsoDateTime(const QString &text)
{
    const QString trimmed = text.trimmed();
    // A plain date means its local midnight.
    static const QRegularExpression dateOnly(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (dateOnly.match(trimmed).hasMatch()) {
        // The pattern checks digits only: 2024-02-30 matches it and is rejected here.
        const QDate date = QDate::fromString(trimmed, Qt::ISODate);
        if (!date.isValid())
            return std::nullopt;
        return QDateTime(date, QTime(0, 0));
    }
    QDateTime moment = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (!moment.isValid()) {
        // The second try turns "2024-05-01 10:00:00" into "2024-05-01T10:00:00"; index 10 is the
        // character right after the date.
        QString withT = trimmed;
        if (withT.size() > 10 && withT.at(10) == QLatin1Char(' '))
            withT[10] = QLatin1Char('T');
        moment = QDateTime::fromString(withT, Qt::ISODateWithMs);
    }
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

bool isPurchased(const ServiceConfig &config, bool ninjaMode, const Clock &clock)
{
    if (ninjaMode || config.isEmpty())
        return true;
    const auto paidUntil = config.paidUntil();
    if (!paidUntil)
        return true;
    const auto moment = parseIsoDateTime(*paidUntil);
    if (!moment) {
        qCWarning(lcService) << "Unreadable paid_until, treating the subscription as expired:" << *paidUntil;
        return false;
    }
    // The end is exclusive: a plain 2024-05-01 stops counting at the first moment of that day,
    // local time.
    return *moment > clock.now();
}
