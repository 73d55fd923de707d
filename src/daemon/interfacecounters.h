#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <optional>

// An interface's byte counters as /proc/net/dev lists them.
struct InterfaceCounters {
    quint64 received = 0;
    quint64 sent = 0;
    bool operator==(const InterfaceCounters &) const = default;
};

// The counters of interface `name` in the text of /proc/net/dev, from its
// one whole line as the kernel writes it; unknown (none) when the interface
// has no such line: none at all, one cut short or garbled, or two.
std::optional<InterfaceCounters> parseInterfaceCounters(QByteArrayView procNetDev, const QString &name);
