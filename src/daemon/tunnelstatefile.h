#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QString>

// The state file `state-IF.json` in the runtime folder: what the service
// has set up, written before each step, so that a stop, or the next start
// after a crash, removes it. One compact JSON object.
namespace TunnelStateFile {

// The most of the file that is read.
inline constexpr qsizetype maxBytes = 64 * 1024;

// The state in a file's bytes (at most maxBytes of them), for the service
// of interface `interfaceName`: its entries that have the form the service
// writes (the interface this one's, only the programs and DNS methods the
// service has, endpoints a start could have given); empty when there is none.
QJsonObject parse(QByteArrayView bytes, const QString &interfaceName);

// The file's text for a state.
QByteArray text(const QJsonObject &state);

} // namespace TunnelStateFile
