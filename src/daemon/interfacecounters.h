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

// The counters of interface `name` in the text of /proc/net/dev; none when
// they are not there.
std::optional<InterfaceCounters> parseInterfaceCounters(QByteArrayView procNetDev, const QString &name);
