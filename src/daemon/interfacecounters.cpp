#include "interfacecounters.h"

#include <QByteArray>
#include <QList>

std::optional<InterfaceCounters> parseInterfaceCounters(QByteArrayView procNetDev, const QString &name)
{
    const QByteArray prefix = name.toLocal8Bit() + ':';
    const QList<QByteArray> lines = procNetDev.toByteArray().split('\n');
    for (const QByteArray &line : lines) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.startsWith(prefix))
            continue;
        const QList<QByteArray> fields = trimmed.mid(prefix.size()).simplified().split(' ');
        if (fields.size() < 9)
            return std::nullopt;
        return InterfaceCounters{fields.at(0).toULongLong(), fields.at(8).toULongLong()};
    }
    return std::nullopt;
}
