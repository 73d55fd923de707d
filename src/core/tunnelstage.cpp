/*
 * Builds a stage's text from Qt's enum metadata; a value without an enumerator gives an empty
 * string.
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

} // namespace Tunnel
