/*
 * Picks the largest unit that the count reaches and prints it with its suffix, rounding only after
 * the division.
 */
#include "formatbytes.h"

#include <cmath>

namespace {

// One decimal, halves away from zero, without a trailing ".0".
QString formatCompactNumber(double value)
{
    // 1280 bytes arrive as 1.25, become 12.5, round to 13 and print as "1.3".
    const double rounded = std::round(value * 10.0) / 10.0;
    QString text = QString::number(rounded, 'f', 1);
    if (text.endsWith(QLatin1String(".0")))
        text.chop(2);
    return text;
}

} // namespace

QString formatBytes(double bytes)
{
    constexpr double kb = 1024.0;
    constexpr double mb = kb * 1024.0;
    constexpr double gb = mb * 1024.0;
    // NaN fails every comparison below and would otherwise fall through to GB.
    if (!std::isfinite(bytes) || bytes < 0)
        return QStringLiteral("0 B");
    if (bytes < kb)
        return QString::number(std::round(bytes), 'f', 0) + QStringLiteral(" B");
    if (bytes < mb)
        return formatCompactNumber(bytes / kb) + QStringLiteral(" KB");
    if (bytes < gb)
        return formatCompactNumber(bytes / mb) + QStringLiteral(" MB");
    return formatCompactNumber(bytes / gb) + QStringLiteral(" GB");
}
