/*
 * Turns one line from a client into either a checked request or the finished answer line that
 * refuses it. parseTunnelRequest() settles the id first, then the version, then the fields of the
 * op, so that a refusal carries the id as soon as it is known. The entries of a start's allow list
 * go through AllowedEndpoint::fromString(), and one bad entry refuses the whole request.
 */
#include "tunnelrequest.h"

#include "protocol/tunnelprotocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>

using namespace TunnelProtocol;

// IPv6 addresses get brackets, since their own colons would otherwise run into the one before the
// port.
QString AllowedEndpoint::toString() const
{
    const QString host = isV4() ? address.toString() : QLatin1Char('[') + address.toString() + QLatin1Char(']');
    return host + QLatin1Char(':') + QString::number(port);
}

std::optional<AllowedEndpoint> AllowedEndpoint::fromString(const QString &text)
{
    // Address characters only: QHostAddress alone takes blanks and reads
    // past a NUL.
    static const QRegularExpression shape(QStringLiteral("^(?:([0-9.]{7,15})|\\[([0-9A-Fa-f:.]{2,45})\\]):([0-9]{1,5})$"));
    const QRegularExpressionMatch match = shape.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    // One of the two address groups has matched: the first for bare IPv4, the second for brackets.
    const bool v4 = match.capturedLength(1) > 0;
    AllowedEndpoint endpoint;
    if (!endpoint.address.setAddress(match.captured(v4 ? 1 : 2)))
        return std::nullopt;
    if (endpoint.address.protocol() != (v4 ? QHostAddress::IPv4Protocol : QHostAddress::IPv6Protocol))
        return std::nullopt;
    if (endpoint.address.isNull() || endpoint.address.isMulticast() || endpoint.address == QHostAddress::AnyIPv4
        || endpoint.address == QHostAddress::AnyIPv6 || endpoint.address == QHostAddress::Broadcast)
        return std::nullopt;
    // At most five digits, so toInt() cannot overflow; 0 and 65536 to 99999 are refused before the
    // narrowing to quint16.
    const int port = match.captured(3).toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    endpoint.port = quint16(port);
    return endpoint;
}

namespace {

ParsedTunnelRequest refuse(qint64 id, const QString &code, const QString &message)
{
    return {std::nullopt, errorAnswer(id, code, message)};
}

} // namespace

ParsedTunnelRequest parseTunnelRequest(const QByteArray &line)
{
    if (line.trimmed().isEmpty())
        return {};
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(line, &parseError);
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return refuse(-1, Code::badMessage, QStringLiteral("A message is not a JSON object"));
    const QJsonObject message = document.object();
    const QJsonValue idValue = message.value(QStringLiteral("id"));
    // Anything but a number reads as -1. The range is checked before the cast, because converting
    // an out-of-range double to qint64 is undefined; 1.5 is refused because it comes back from the
    // cast as 1.
    const double idNumber = idValue.toDouble(-1);
    // Whole and within what a qint64 holds exactly, so that the answer echoes it.
    if (!idValue.isDouble() || !(idNumber >= 0 && idNumber <= 9007199254740992.0) || idNumber != double(qint64(idNumber)))
        return refuse(-1, Code::badMessage, QStringLiteral("A request needs a whole, non-negative \"id\""));
    TunnelRequest request;
    request.id = qint64(idNumber);
    const int requestVersion = message.value(QStringLiteral("v")).toInt(-1);
    if (requestVersion < oldestVersion || requestVersion > version)
        return refuse(request.id, Code::badVersion,
                      QStringLiteral("This service speaks protocol versions %1 to %2").arg(oldestVersion).arg(version));
    request.op = message.value(QStringLiteral("op")).toString();
    if (request.op == opStart) {
        const QJsonValue config = message.value(Field::config);
        if (!config.isString())
            return refuse(request.id, Code::badMessage, QStringLiteral("A start needs the configuration text in \"config\""));
        request.config = config.toString();
        const QJsonValue allow = message.value(Field::allow);
        if (!allow.isUndefined() && !allow.isArray())
            return refuse(request.id, Code::badMessage, QStringLiteral("\"allow\" must be a list of \"address:port\" texts"));
        // An absent list gives an empty array, so a start without one is valid. Duplicates still
        // count towards the limit, as they are dropped only below.
        const QJsonArray entries = allow.toArray();
        if (entries.size() > maxAllow)
            return refuse(request.id, Code::badMessage, QStringLiteral("\"allow\" may hold at most %1 entries").arg(maxAllow));
        for (const QJsonValue &entry : entries) {
            const auto endpoint = AllowedEndpoint::fromString(entry.toString());
            if (!entry.isString() || !endpoint)
                return refuse(request.id, Code::badMessage,
                              QStringLiteral("\"allow\" holds an entry that is not an IP address and port (\"192.0.2.1:443\", \"[2001:db8::1]:443\")"));
            // Compared as parsed addresses, so two spellings of one IPv6 address make one
            // endpoint.
            if (!request.allow.contains(*endpoint))
                request.allow.append(*endpoint);
        }
    } else if (request.op == opStop) {
        // Absent means false, while an explicit null is refused.
        const QJsonValue keep = message.value(Field::keepProtection);
        if (!keep.isUndefined() && !keep.isBool())
            return refuse(request.id, Code::badMessage, QStringLiteral("\"keepProtection\" must be true or false"));
        request.keepProtection = keep.toBool(false);
    } else if (request.op != opStage) {
        // The name is the client's own text, so at most 32 characters of it are echoed.
        return refuse(request.id, Code::unknownOp, QStringLiteral("Unknown request \"%1\"").arg(request.op.left(32)));
    }
    return {std::move(request), {}};
}
