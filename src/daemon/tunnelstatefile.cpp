#include "tunnelstatefile.h"

#include "protocol/tunnelprotocol.h"
#include "tunnelconfig.h"
#include "tunnelrequest.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <climits>
#include <initializer_list>

namespace TunnelStateFile {

namespace {

bool isOneOf(const QJsonValue &value, std::initializer_list<QLatin1String> texts)
{
    return value.isString() && std::find(texts.begin(), texts.end(), value.toString()) != texts.end();
}

// The id of a process the service started: a leftover one is looked up as
// /proc/PID and sent SIGTERM when it still is that program.
bool isProcessId(const QJsonValue &value)
{
    static const QRegularExpression digits(QRegularExpression::anchoredPattern(QStringLiteral("[1-9][0-9]{0,9}")));
    const QString text = value.toString();
    return value.isString() && digits.match(text).hasMatch() && text.toLongLong() > 1 && text.toLongLong() <= INT_MAX;
}

bool isInterfaceIndex(const QJsonValue &value)
{
    return value.isDouble() && value.toInt(-1) >= 0;
}

// The endpoints of the last start, as it wrote them; any other entry is
// left out.
QJsonArray allowEntries(const QJsonArray &entries)
{
    QJsonArray allow;
    for (const QJsonValue &entry : entries) {
        if (allow.size() == TunnelProtocol::maxAllow)
            break;
        if (const auto endpoint = AllowedEndpoint::fromString(entry.toString()))
            allow.append(endpoint->toString());
    }
    return allow;
}

// The Endpoint's host name and the address it was looked up to: the address
// stands in for the name in a later start's configuration, so it must be an
// address as the service writes one, and nothing more.
bool isEndpoint(const QJsonValue &value)
{
    if (value.isNull())
        return true;
    const QJsonObject endpoint = value.toObject();
    const QString name = endpoint.value(QLatin1String("name")).toString();
    const QString address = endpoint.value(QLatin1String("address")).toString();
    static const QRegularExpression printable(QRegularExpression::anchoredPattern(QStringLiteral("[!-~]+")));
    return value.isObject() && endpoint.size() == 2 && isHostName(name) && QHostAddress(name).isNull()
        && printable.match(address).hasMatch() && QHostAddress(address).toString() == address;
}

} // namespace

QJsonObject parse(QByteArrayView bytes, const QString &interfaceName)
{
    const QJsonObject file = QJsonDocument::fromJson(bytes.first(qMin(bytes.size(), maxBytes)).toByteArray()).object();
    // Each entry is kept only in the form the service writes it: the file
    // may be damaged, and recovery acts on what it says.
    QJsonObject state;
    const auto keep = [&](QLatin1String key, bool valid) {
        if (valid)
            state.insert(key, file.value(key));
    };
    keep(QLatin1String("interface"), file.value(QLatin1String("interface")) == QJsonValue(interfaceName));
    keep(QLatin1String("protection"), file.value(QLatin1String("protection")).isBool());
    keep(QLatin1String("kind"), isOneOf(file.value(QLatin1String("kind")), {QLatin1String("kernel"), QLatin1String("userspace")}));
    keep(QLatin1String("pid"), isProcessId(file.value(QLatin1String("pid"))));
    keep(QLatin1String("program"),
         isOneOf(file.value(QLatin1String("program")), {QLatin1String("wireguard-go"), QLatin1String("amneziawg-go")}));
    keep(QLatin1String("dns"),
         isOneOf(file.value(QLatin1String("dns")), {QLatin1String("resolved"), QLatin1String("resolvconf"), QLatin1String("file")}));
    keep(QLatin1String("dnsIndex"), isInterfaceIndex(file.value(QLatin1String("dnsIndex"))));
    keep(QLatin1String("endpoint"), isEndpoint(file.value(QLatin1String("endpoint"))));
    if (file.value(QLatin1String("allow")).isArray())
        state.insert(QLatin1String("allow"), allowEntries(file.value(QLatin1String("allow")).toArray()));
    return state;
}

QByteArray text(const QJsonObject &state)
{
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace TunnelStateFile
