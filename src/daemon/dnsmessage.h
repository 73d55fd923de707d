#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <optional>

// The few DNS messages the service writes and reads itself: one question
// for the A or AAAA records of a host name, and the answer to it.
namespace DnsMessage {

enum class RecordType : quint16 { a = 1, aaaa = 28 };

// A recursive query with this identifier; empty when `name` is no host name.
QByteArray query(quint16 id, const QString &name, RecordType type);

// The addresses an answer to query(id, name, type) gives: only records of
// that type and class IN, owned by `name` or by a name it is an alias of
// (CNAME) in the same answer. Nullopt when `reply` is not that answer (another
// identifier or question, not a response, truncated, malformed) or reports
// an error; an empty list when the name has no such records.
std::optional<QList<QHostAddress>> addresses(const QByteArray &reply, quint16 id, const QString &name, RecordType type);

} // namespace DnsMessage
