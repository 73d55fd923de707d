#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

// The fallback host document: a plain text whose whole body is the authority
// (host, optionally ":" and a port) of the alternate API host.
namespace HostDocument {

// Whether `text` is exactly one authority: a DNS name, an IPv4 address or a
// bracketed IPv6 address, optionally followed by ":" and a port 1 to 65535.
// Anything else (white space, user info, a path, a query, an empty host) is
// refused, so that the document cannot send requests somewhere unexpected.
bool isValidAuthority(const QString &text);

// The HTTPS base address of an authority ("api.example.net",
// "10.0.0.1:8443"); nullopt when `authority` is not valid by the rule above.
// The same rule checks the API host given on the command line.
std::optional<QUrl> httpsBase(const QString &authority);

// The HTTPS base address named by the document. Throws AppError::format
// with malformedMessage() when the body is not a valid authority.
QUrl alternateBase(const QString &documentText);

QString malformedMessage();            // "The alternate server address is malformed"
QString unreadableMessage(int status); // "The alternate server address could not be read (HTTP 404)"

} // namespace HostDocument
