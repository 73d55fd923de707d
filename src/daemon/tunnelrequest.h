#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// An address and TCP port that stays reachable while leak protection blocks
// with the tunnel down.
struct AllowedEndpoint {
    QHostAddress address;
    quint16 port = 0;

    bool isV4() const { return address.protocol() == QHostAddress::IPv4Protocol; }
    bool operator==(const AllowedEndpoint &other) const { return address == other.address && port == other.port; }
    // "192.0.2.1:443", "[2001:db8::1]:443"
    QString toString() const;
    static std::optional<AllowedEndpoint> fromString(const QString &text);
};

// One request line from a client, checked for shape before anything acts on
// it: a JSON object of a protocol version this service serves, a whole
// non-negative "id", a known "op", and for a start the configuration text.
struct TunnelRequest {
    qint64 id = -1;
    QString op;     // TunnelProtocol::opStart, opStop or opStage
    QString config; // for a start
    QList<AllowedEndpoint> allow; // for a start
    bool keepProtection = false;  // for a stop
};

struct ParsedTunnelRequest {
    std::optional<TunnelRequest> request;
    QByteArray refusal; // when refused: the answer line to send
};

// Blank lines give neither a request nor a refusal.
ParsedTunnelRequest parseTunnelRequest(const QByteArray &line);
