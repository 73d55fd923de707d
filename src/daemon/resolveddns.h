#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

// DNS through systemd-resolved's D-Bus API on the system bus: the tunnel's
// servers on the tunnel's link, the routing domain "~." so that every name
// is asked there, and the link as the default route for queries. The link's
// settings go with the link; RevertLink takes them back sooner.
namespace ResolvedDns {

// Whether systemd-resolved is running on the system bus; asked without
// blocking the event loop on the answer.
QCoro::Task<bool> available();

// The name servers systemd-resolved uses (global and per link), for the
// service's own lookups while the block is in force; empty when it does not
// run or has none.
QCoro::Task<QList<QHostAddress>> nameServers();

// Returns an error sentence, or empty.
QCoro::Task<QString> apply(int interfaceIndex, QList<QHostAddress> servers);
QCoro::Task<QString> revert(int interfaceIndex);

} // namespace ResolvedDns
