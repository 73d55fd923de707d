/*
 * Converts tunnel stages to names and back through Qt's enum metadata. Both directions share one
 * spelling rule: NoConnection becomes "noConnection", and looking that name up gives NoConnection
 * again.
 */
#include "tunnelstage.h"

#include <QMetaEnum>

namespace Tunnel {

QString stageName(Stage stage)
{
    QString name = QString::fromLatin1(QMetaEnum::fromType<Stage>().valueToKey(static_cast<int>(stage)));
    if (!name.isEmpty())
        name[0] = name[0].toLower();
    return name;
}

Stage stageFromName(const QString &name, Stage unknown)
{
    const QMetaEnum meta = QMetaEnum::fromType<Stage>();
    for (int i = 0; i < meta.keyCount(); ++i) {
        const auto stage = static_cast<Stage>(meta.value(i));
        if (stageName(stage) == name)
            return stage;
    }
    return unknown;
}

} // namespace Tunnel
