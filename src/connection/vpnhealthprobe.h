#pragma once

#include "core/timings.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QString>

#include <chrono>
#include <optional>

// Where the probes go. The defaults are the product's; tests point them at
// local peers.
struct ProbeTargets {
    QHostAddress tcpAddress{QStringLiteral("1.1.1.1")};
    quint16 tcpPort = 443;
    // Only answers from this port of the DNS server count.
    quint16 dnsPort = 53;
};

// The two probes of the health check: does traffic reach the outside? Both
// run on the event loop, never throw, end within `limit` and answer true
// when healthy.
class VpnHealthProbe
{
public:
    VpnHealthProbe() = delete;

    // Opens a TCP connection to the target and closes it at once without
    // sending anything. Refused, unreachable or too slow: false.
    static QCoro::Task<bool> tcp(ProbeTargets targets = {}, std::chrono::milliseconds limit = Timings().healthProbe);

    // Asks `server` (a numeric IPv4 address in dotted decimal, surrounding
    // white space ignored; none counts as empty) for the root zone's NS records over UDP from a fresh socket.
    // True on the first response that comes from the server's address and
    // DNS port and carries the query's identifier, whatever its response
    // code. A host name, an IPv6 address or any other text fails at once
    // without sending anything; a time-out or socket error fails too.
    static QCoro::Task<bool> dns(std::optional<QString> server, ProbeTargets targets = {},
                                 std::chrono::milliseconds limit = Timings().healthProbe);
};
