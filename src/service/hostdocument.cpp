/*
 * Checks that a text is exactly one host with an optional port, and turns it into an HTTPS base
 * URL. alternateBase calls httpsBase, which asks isValidAuthority before QUrl sees the text; a
 * bracketed host goes to isIpv6, any other to isHostName. The strict check comes first because a
 * URL parser would read "host/path" or "user@host" as valid parts of a URL. httpsBase reports a
 * bad text as nullopt, alternateBase by throwing.
 */
#include "hostdocument.h"

#include "core/apperror.h"
#include "core/logging.h"

#include <QCoreApplication>
#include <QHostAddress>

#include <algorithm>

namespace HostDocument {

namespace {

// Compares with the ASCII range because QChar::isDigit() also accepts the digits of other scripts.
bool isAsciiDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

bool allDigits(QStringView text)
{
    // The empty check is needed because std::all_of is true for an empty range.
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), isAsciiDigit);
}

bool isPort(QStringView text)
{
    // Five digits at most keep toInt() far from overflow. "65535" passes; "0", "65536" and an
    // empty port do not.
    if (text.size() > 5 || !allDigits(text))
        return false;
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

bool isIpv4(QStringView text)
{
    const auto octets = text.split(QLatin1Char('.'));
    if (octets.size() != 4)
        return false;
    // The length is tested before toInt(), and an empty octet fails allDigits, so "1..2.3" is
    // refused.
    return std::all_of(octets.begin(), octets.end(), [](QStringView octet) { return octet.size() <= 3 && allDigits(octet) && octet.toInt() <= 255; });
}

// A DNS name of ASCII letters, digits and hyphens, or a dotted IPv4 address.
bool isHostName(QStringView host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    const auto labels = host.split(QLatin1Char('.'));
    for (QStringView label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(QLatin1Char('-')) || label.endsWith(QLatin1Char('-')))
            return false;
        for (QChar c : label) {
            if (!isAsciiDigit(c) && !isAsciiLetter(c) && c != QLatin1Char('-'))
                return false;
        }
    }
    // A name whose last label is numeric can only be an IPv4 address.
    return !allDigits(labels.constLast()) || isIpv4(host);
}

bool isIpv6(QStringView inside)
{
    // Hex groups, colons and an embedded IPv4 tail only: QHostAddress would
    // also take surrounding blanks and a zone, which no URL may hold.
    const auto allowed = [](QChar c) {
        return isAsciiDigit(c) || (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
            || c == QLatin1Char(':') || c == QLatin1Char('.');
    };
    if (inside.isEmpty() || !std::all_of(inside.begin(), inside.end(), allowed))
        return false;
    QHostAddress address;
    return address.setAddress(inside.toString()) && address.protocol() == QAbstractSocket::IPv6Protocol;
}

} // namespace

bool isValidAuthority(const QString &text)
{
    const QStringView authority(text);
    if (authority.startsWith(QLatin1Char('['))) {
        // For "[::1]:8443" the bracket closes at index 4, so "::1" is checked as the address and
        // ":8443" is the rest. Text after the bracket that is not a port is refused.
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        if (close < 0 || !isIpv6(authority.mid(1, close - 1)))
            return false;
        const QStringView rest = authority.mid(close + 1);
        return rest.isEmpty() || (rest.startsWith(QLatin1Char(':')) && isPort(rest.mid(1)));
    }
    QStringView host = authority;
    // Splits at the first colon, so an IPv6 address without brackets leaves further colons in the
    // port and fails. "host:" fails as well, on its empty port.
    const qsizetype colon = authority.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = authority.left(colon);
        if (!isPort(authority.mid(colon + 1)))
            return false;
    }
    return isHostName(host);
}

QString malformedMessage()
{
    return QCoreApplication::translate("HostDocument", "The alternate server address is malformed");
}

QString unreadableMessage(int status)
{
    // Translations must keep the %1, or the status is lost from the sentence.
    return QCoreApplication::translate("HostDocument", "The alternate server address could not be read (HTTP %1)").arg(status);
}

std::optional<QUrl> httpsBase(const QString &authority)
{
    if (!isValidAuthority(authority))
        return std::nullopt;
    // A second check on top of the rule above: QUrl must accept the text in strict mode and find a
    // host in it.
    QUrl base(QStringLiteral("https://") + authority, QUrl::StrictMode);
    if (!base.isValid() || base.host().isEmpty())
        return std::nullopt;
    return base;
}

QUrl alternateBase(const QString &documentText)
{
    // The text is not trimmed, so a document that ends in a line break is refused.
    const std::optional<QUrl> base = httpsBase(documentText);
    if (!base) {
        // Cut to 80 characters, since the document may be a whole web page instead of an address.
        const QString preview = documentText.left(80);
        qCWarning(lcService) << "Fallback host document does not hold a host address:" << preview;
        throw AppError::format(malformedMessage());
    }
    return *base;
}

} // namespace HostDocument
