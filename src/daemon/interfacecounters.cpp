#include "interfacecounters.h"

#include <QByteArray>

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// A counter as the kernel writes it: decimal digits without a leading zero.
std::optional<quint64> counter(QByteArrayView field)
{
    if (field.isEmpty() || (field.size() > 1 && field.front() == '0'))
        return std::nullopt;
    quint64 value = 0;
    for (const char c : field) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const quint64 digit = quint64(c - '0');
        if (value > (~quint64(0) - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The 16 counters after the colon: 8 of received, then 8 of sent traffic.
std::optional<InterfaceCounters> countersOf(QByteArrayView fields)
{
    InterfaceCounters counters;
    int count = 0;
    for (qsizetype from = 0; from < fields.size();) {
        if (isBlank(fields.at(from))) {
            ++from;
            continue;
        }
        qsizetype end = from;
        while (end < fields.size() && !isBlank(fields.at(end)))
            ++end;
        const auto value = counter(fields.sliced(from, end - from));
        if (!value || ++count > 16)
            return std::nullopt;
        if (count == 1)
            counters.received = *value;
        else if (count == 9)
            counters.sent = *value;
        from = end;
    }
    if (count != 16)
        return std::nullopt;
    return counters;
}

} // namespace

std::optional<InterfaceCounters> parseInterfaceCounters(QByteArrayView procNetDev, const QString &name)
{
    // One line per interface, its name right-aligned before a colon. A line
    // cut short, garbled or given twice says nothing for sure.
    const QByteArray prefix = name.toUtf8() + ':';
    std::optional<InterfaceCounters> found;
    bool seen = false;
    for (qsizetype from = 0; from < procNetDev.size();) {
        const qsizetype lf = procNetDev.indexOf('\n', from);
        const qsizetype end = lf < 0 ? procNetDev.size() : lf;
        qsizetype start = from;
        while (start < end && isBlank(procNetDev.at(start)))
            ++start;
        const QByteArrayView line = procNetDev.sliced(start, end - start);
        from = end + 1;
        if (!line.startsWith(prefix))
            continue;
        if (seen || lf < 0)
            return std::nullopt;
        seen = true;
        found = countersOf(line.sliced(prefix.size()));
    }
    return found;
}
