#pragma once

#include <QHash>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>

// Where a service host was reached: "address:port", "[v6]:port". The tunnel
// service keeps exactly these reachable while its leak protection blocks, and
// a request whose name lookup fails (DNS is blocked then) connects to them.
namespace ApiEndpoints {

struct Endpoint {
    QHostAddress address;
    quint16 port = 0;
};

// How many places are remembered per host: the hosts of a service sit behind
// a few addresses at most, and each one kept is one more let through.
inline constexpr int maxPerHost = 4;

// The text of an endpoint. An IPv4 address mapped into IPv6 is written as
// IPv4, and an IPv6 scope is left out (the firewall matches addresses).
QString text(const QHostAddress &address, quint16 port);

// An endpoint text as text() writes it; nullopt for anything else.
std::optional<Endpoint> parse(const QString &text);

// A host's endpoints once it was reached at `endpoint`: that one first, then
// the ones before it, at most maxPerHost.
QStringList afterReaching(const QStringList &known, const QString &endpoint);

// The endpoints of every host as one text for the preferences store (a JSON
// object of host names to lists), so that a later run knows them before its
// first answer: a client that takes over a tunnel left up (after a crash)
// fetches first while leak protection blocks DNS.
QString toText(const QHash<QString, QStringList> &byHost);
// Reads that text back for the hosts in `hosts` only, keeping of each list
// the first maxPerHost endpoints that parse() takes; whatever else the text
// holds (other hosts, other values, no JSON at all) is dropped.
QHash<QString, QStringList> fromText(const QString &text, const QStringList &hosts);

} // namespace ApiEndpoints
