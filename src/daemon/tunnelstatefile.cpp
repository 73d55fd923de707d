#include "tunnelstatefile.h"

#include <QJsonDocument>

namespace TunnelStateFile {

QJsonObject parse(QByteArrayView bytes, const QString &interfaceName)
{
    Q_UNUSED(interfaceName);
    return QJsonDocument::fromJson(bytes.first(qMin(bytes.size(), maxBytes)).toByteArray()).object();
}

QByteArray text(const QJsonObject &state)
{
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace TunnelStateFile
