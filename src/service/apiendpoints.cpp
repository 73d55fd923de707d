/*
 * Converts endpoints between addresses and text, and keeps a short list per host with the latest
 * one first. text() defines the one accepted spelling; parse() checks against it, and fromText()
 * puts every stored value through parse() before keeping it.
 */
#include "apiendpoints.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ApiEndpoints {

QString text(const QHostAddress &address, quint16 port)
{
    QHostAddress plain = address;
    bool mapped = false;
    // `mapped` is also true for a plain IPv4 address, which is then rebuilt unchanged.
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped)
        plain = QHostAddress(ipv4);
    plain.setScopeId(QString());
    if (plain.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("[%1]:%2").arg(plain.toString()).arg(port);
    return QStringLiteral("%1:%2").arg(plain.toString()).arg(port);
}

std::optional<Endpoint> parse(const QString &text)
{
    // The last colon, since an IPv6 address has its own: "[::1]:443" splits into "[::1]" and 443.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return std::nullopt;
    bool portOk = false;
    const uint port = text.mid(colon + 1).toUInt(&portOk);
    QString host = text.left(colon);
    // Brackets are not demanded here: "::1:443" reads as ::1 and 443, but text() writes
    // "[::1]:443", so the comparison below refuses it.
    const bool bracketed = host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']'));
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    QHostAddress address;
    // The range is checked before the port is narrowed to 16 bits, where 65979 would turn into
    // 443.
    if (!portOk || port == 0 || port > 65535 || !address.setAddress(host))
        return std::nullopt;
    const Endpoint endpoint{address, quint16(port)};
    // Only the one spelling text() writes, so that nothing else slips through.
    if (ApiEndpoints::text(endpoint.address, endpoint.port) != text)
        return std::nullopt;
    return endpoint;
}

QStringList afterReaching(const QStringList &known, const QString &endpoint)
{
    // With A, B, C, D known, reaching C gives C, A, B, D; reaching a new E gives E, A, B, C, and D
    // drops out.
    QStringList endpoints{endpoint};
    for (const QString &earlier : known) {
        if (endpoints.size() >= maxPerHost)
            break;
        if (!endpoints.contains(earlier))
            endpoints.append(earlier);
    }
    return endpoints;
}

QString toText(const QHash<QString, QStringList> &byHost)
{
    QJsonObject object;
    for (auto it = byHost.cbegin(); it != byHost.cend(); ++it)
        object.insert(it.key(), QJsonArray::fromStringList(it.value()));
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QHash<QString, QStringList> fromText(const QString &text, const QStringList &hosts)
{
    // Text that is not a JSON object gives an empty object here, and so an empty result.
    const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
    QHash<QString, QStringList> byHost;
    for (const QString &host : hosts) {
        QStringList endpoints;
        for (const QJsonValue &value : object.value(host).toArray()) {
            // A value that is not a string becomes an empty text, which parse() refuses.
            const QString endpoint = value.toString();
            if (endpoints.size() < maxPerHost && parse(endpoint) && !endpoints.contains(endpoint))
                endpoints.append(endpoint);
        }
        // A host without a usable endpoint gets no entry, rather than an empty list.
        if (!host.isEmpty() && !endpoints.isEmpty())
            byHost.insert(host, endpoints);
    }
    return byHost;
}

} // namespace ApiEndpoints
