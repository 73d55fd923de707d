#pragma once

#include "core/json.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

class QHostAddress;
class QNetworkAccessManager;
class QObject;

// One answer of the service, as the callers read it.
struct HttpResponse {
    int status = 0;
    QByteArray body;
    QString contentType; // the Content-Type header as sent, empty when absent
    QString text;        // the body decoded by its charset (see Http::decodeBody)
    bool textIsValid = true; // false when the body was not valid in that charset
};

namespace Http {

using Headers = QList<std::pair<QByteArray, QByteArray>>;

inline constexpr std::chrono::milliseconds noLimit{-1};

// The largest answer body a request takes by default: far above any real
// configuration or account answer, far below what would hurt to hold.
inline constexpr qint64 defaultMaxBodyBytes = 1024 * 1024;

struct Request {
    QByteArray method; // "GET", "POST"
    QUrl url;
    Headers headers;
    QByteArray body;
    std::chrono::milliseconds limit = noLimit; // whole request, answer included
    qint64 maxBodyBytes = defaultMaxBodyBytes; // a longer answer is refused
    // Service requests never follow a redirect: its 3xx is the answer. Only
    // documents that carry nothing of the client's may follow one (never
    // from HTTPS to HTTP).
    bool followRedirects = false;
};

// How a request finds its server's address. Without any of it, the system's
// resolver answers and nothing is remembered.
struct Routing {
    // Looks a host name up and calls `done` once with its addresses (empty:
    // the lookup failed), on the receiver's thread, never after the receiver
    // is gone. Unset: the system's resolver.
    using Lookup = std::function<void(const QString &hostName, QObject *receiver, std::function<void(QList<QHostAddress>)> done)>;
    Lookup lookup;
    // Where a host was reached before ("address:port", "[v6]:port"): tried
    // when its name lookup fails, or takes longer than `lookupPatience`, and
    // after the looked-up addresses when none of those takes the connection.
    std::function<QStringList(const QString &hostName)> remembered;
    std::chrono::milliseconds lookupPatience{1000};
    // How long one address may take to accept the connection while another
    // address of the host waits: then that one is tried (an address that
    // drops the connection attempt would hold the whole request otherwise).
    // The last address keeps what is left of the request's limit.
    std::chrono::milliseconds connectPatience{3000};
    // Told, after every whole answer of the request's own host, where that
    // host was reached; never of a host a redirect led to.
    std::function<void(const QString &hostName, const QString &endpoint)> reached;
};

// The sentence of an answer refused for its size (translated).
QString bodyTooLargeMessage();

// The media type of a Content-Type value, lower case, without parameters.
QString mediaType(const QString &contentType);
// The charset parameter of a Content-Type value (unquoted), or empty.
QString charset(const QString &contentType);

struct DecodedText {
    QString text;
    bool valid = true; // false: malformed bytes were replaced
};

// Decodes a body by the charset its Content-Type names; without one, UTF-8
// for application/json and Latin-1 for everything else. An unknown charset
// falls back to the same default.
DecodedText decodeBody(const QByteArray &body, const QString &contentType);

// A JSON body in UTF-8; ordered_json keeps the members in the order given.
QByteArray jsonBody(const Json &object);

// Parses a body text as JSON; a discarded value when it is not JSON or is
// nested deeper than kMaxJsonDepth.
Json parseJson(const QString &text);

// Sends one request and waits for its answer. The request goes out exactly
// once, over an HTTP/1.1 connection of its own that closes with the answer:
// a connection that breaks is never tried again with the same request (the
// next address of the host is tried only while nothing has been sent: when
// one refuses, or takes longer than `connectPatience` to connect). The
// connection lives as a child of `nam`, so it ends when that does; TLS
// verifies the certificate against the URL's host name with `ssl`'s
// authorities, whichever address was connected.
//
// Any whole answer with a status is a response, whatever the status; a
// failure without a whole answer throws AppError: Connection (refused,
// closed, lookup, network, an answer that is not HTTP, also when the
// connection broke in the middle of the body), Certificate (TLS handshake,
// host name), Timeout (`limit` ran out; the request is aborted), Format (the
// body passed `maxBodyBytes`; the request is aborted as soon as that is
// known). A redirect is answered as the 3xx response it is, unless the
// request follows redirects.
QCoro::Task<HttpResponse> send(QNetworkAccessManager *nam, Request request, QSslConfiguration ssl, Routing routing = {});

} // namespace Http
