#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <utility>

// One network block of an address or AllowedIPs line.
struct IpBlock {
    QHostAddress address;
    int prefix = 0;

    bool isV4() const { return address.protocol() == QHostAddress::IPv4Protocol; }
    bool isWholeFamily() const { return prefix == 0; }
    QString toString() const;
};

// Whether one of the blocks is of the family.
inline bool hasFamily(const QList<IpBlock> &blocks, bool v4)
{
    for (const IpBlock &block : blocks) {
        if (block.isV4() == v4)
            return true;
    }
    return false;
}

// Whether `text` is a host name an Endpoint may give (labels of letters,
// digits and inner hyphens, 253 characters at most).
bool isHostName(const QString &text);

// An IPv4 address in dotted decimal, as QHostAddress writes it, at a
// fraction of its cost (configurations carry tens of thousands of blocks).
QString ipv4Text(quint32 address);

// A configuration text as the daemon accepts it: only the lines it knows,
// every value checked. Nothing in here is ever logged.
struct TunnelConfig {
    // [Interface]
    QList<IpBlock> addresses;   // the interface's own addresses
    QByteArray privateKey;      // 32 bytes
    QList<QHostAddress> dns;
    std::optional<int> mtu;
    // AmneziaWG parameters by name, as given (empty values dropped).
    QMap<QString, QString> amneziaWg;

    // [Peer]
    QByteArray publicKey;       // 32 bytes
    QByteArray presharedKey;    // empty or 32 bytes
    QList<IpBlock> allowedIps;
    QString endpointHost;       // IP address or host name, without brackets
    quint16 endpointPort = 0;
    std::optional<int> persistentKeepalive;

    // Whether the AmneziaWG parameters change the wire format of plain
    // WireGuard, so that only the AmneziaWG tools can carry the tunnel.
    bool needsAmneziaWg() const;
    // The endpoint as wg writes it ("[::1]:51820" for IPv6).
    QString endpoint() const;
    // The text for `wg setconf` / `awg setconf`: keys, peer and `fwMark`;
    // AmneziaWG lines only when `withAmneziaWg`. Holds the keys.
    QByteArray setconfText(quint32 fwMark, bool withAmneziaWg) const;
};

// Parses and validates a configuration text. Refuses anything outside the
// whitelist, naming the line's key and never quoting a key's value.
class TunnelConfigParser
{
public:
    struct Result {
        std::optional<TunnelConfig> config;
        QString error; // when refused: a sentence naming the key or line
    };

    static Result parse(const QString &text);

    // The AmneziaWG parameter names, in the order the configuration text uses.
    static const QStringList &amneziaWgNames();
};
