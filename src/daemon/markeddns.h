#pragma once

#include <QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <chrono>

// The service's own look-up of the server's name while leak protection
// blocks DNS: A and AAAA queries from a socket that carries the tunnel's
// firewall mark (which the table lets out and only a process with
// CAP_NET_ADMIN can set, so no other program's DNS passes), to the
// resolvers the system has with the tunnel down (resolversIn, else
// ResolvedDns::nameServers). A reply counts only from
// the server asked, from port 53, with the query's identifier and question.
namespace MarkedDns {

// The name's addresses (IPv4 first) from the first server that gives any,
// each given `perServer` at most; empty when none does.
QCoro::Task<QList<QHostAddress>> lookUp(QString name, QList<QHostAddress> servers, quint32 mark, std::chrono::milliseconds perServer);

// The name servers of a resolver file, without loopback ones (a local stub
// would ask on unmarked sockets, which the block refuses).
QList<QHostAddress> resolversIn(const QString &resolvConf);

} // namespace MarkedDns
