#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// One request line from a client, checked for shape before anything acts on
// it: a JSON object of this protocol version, a whole non-negative "id", a
// known "op", and for a start the configuration text.
struct TunnelRequest {
    qint64 id = -1;
    QString op;     // TunnelProtocol::opStart, opStop or opStage
    QString config; // for a start
};

struct ParsedTunnelRequest {
    std::optional<TunnelRequest> request;
    QByteArray refusal; // when refused: the answer line to send
};

// Blank lines give neither a request nor a refusal.
ParsedTunnelRequest parseTunnelRequest(const QByteArray &line);
