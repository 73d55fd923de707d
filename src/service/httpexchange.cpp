#include "httpexchange.h"

#include "apiendpoints.h"
#include "core/logging.h"

#include <QHostInfo>
#include <QSslSocket>

namespace {

void systemLookup(const QString &hostName, QObject *receiver, std::function<void(QList<QHostAddress>)> done)
{
    QHostInfo::lookupHost(hostName, receiver, [done = std::move(done)](const QHostInfo &info) {
        done(info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>());
    });
}

bool hasLineBreak(const QByteArray &text)
{
    return text.contains('\r') || text.contains('\n');
}

} // namespace

HttpExchange::HttpExchange(Http::Request request, QSslConfiguration ssl, Http::Routing routing, QObject *parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_ssl(std::move(ssl))
    , m_routing(std::move(routing))
    , m_reader(m_request.maxBodyBytes, m_request.method == "HEAD")
{
    m_patience.setSingleShot(true);
    connect(&m_patience, &QTimer::timeout, this, &HttpExchange::lookupTooSlow);
    m_connectPatience.setSingleShot(true);
    connect(&m_connectPatience, &QTimer::timeout, this, &HttpExchange::connectTooSlow);
}

HttpExchange::~HttpExchange()
{
    dropSocket();
}

void HttpExchange::start()
{
    QTimer::singleShot(0, this, &HttpExchange::lookUp);
}

void HttpExchange::abort()
{
    m_done = true;
    m_patience.stop();
    m_connectPatience.stop();
    dropSocket();
}

QString HttpExchange::where() const
{
    // No query: it may carry an e-mail address or a code.
    return m_request.url.toDisplayString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

void HttpExchange::lookUp()
{
    if (m_done)
        return;
    const QUrl &url = m_request.url;
    m_tls = url.scheme() == QLatin1String("https");
    if (!m_tls && url.scheme() != QLatin1String("http")) {
        finish(AppError::connection(QStringLiteral("unsupported scheme (%1)").arg(where())));
        return;
    }
    for (const auto &[name, value] : std::as_const(m_request.headers)) {
        if (hasLineBreak(name) || hasLineBreak(value)) {
            finish(AppError::state(QStringLiteral("A request header holds a line break (%1)").arg(where())));
            return;
        }
    }
    m_host = url.host();
    m_port = quint16(url.port(m_tls ? 443 : 80));

    const QHostAddress literal(m_host);
    if (!literal.isNull()) {
        m_addressesChosen = true;
        m_candidates = {literal};
        connectNext();
        return;
    }

    if (m_routing.remembered) {
        for (const QString &text : m_routing.remembered(m_host)) {
            const auto endpoint = ApiEndpoints::parse(text);
            if (endpoint && endpoint->port == m_port)
                m_remembered.append(endpoint->address);
        }
    }
    if (!m_remembered.isEmpty())
        m_patience.start(m_routing.lookupPatience);
    const Http::Routing::Lookup lookup = m_routing.lookup ? m_routing.lookup : Http::Routing::Lookup(systemLookup);
    lookup(m_host, this, [this](QList<QHostAddress> addresses) { resolved(addresses); });
}

void HttpExchange::resolved(const QList<QHostAddress> &addresses)
{
    if (m_done || m_addressesChosen)
        return;
    m_addressesChosen = true;
    m_patience.stop();
    if (addresses.isEmpty()) {
        if (m_remembered.isEmpty()) {
            finish(AppError::connection(QStringLiteral("Host %1 not found (%2)").arg(m_host, where())));
            return;
        }
        qCInfo(lcService).noquote() << QStringLiteral("Name lookup of %1 failed; connecting where it was last reached").arg(m_host);
        m_candidates = m_remembered;
    } else {
        m_candidates = addresses;
        for (const QHostAddress &address : std::as_const(m_remembered)) {
            if (!m_candidates.contains(address))
                m_candidates.append(address);
        }
    }
    connectNext();
}

void HttpExchange::lookupTooSlow()
{
    if (m_done || m_addressesChosen)
        return;
    m_addressesChosen = true;
    qCInfo(lcService).noquote() << QStringLiteral("Name lookup of %1 is slow; connecting where it was last reached").arg(m_host);
    m_candidates = m_remembered;
    connectNext();
}

void HttpExchange::dropSocket()
{
    if (!m_socket)
        return;
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

// The next address of the host; only called while nothing has been sent.
void HttpExchange::connectNext()
{
    if (m_done)
        return;
    dropSocket();
    m_connectPatience.stop();
    if (m_candidates.isEmpty()) {
        finish(AppError::connection(QStringLiteral("%1 (%2)").arg(m_lastConnectError, where())));
        return;
    }
    m_attempt = m_candidates.takeFirst();
    // An address that drops the attempt (a firewall, a dead route) is left
    // for the next one in time; the last keeps the rest of the request's
    // limit, which ends everything anyway.
    if (!m_candidates.isEmpty())
        m_connectPatience.start(m_routing.connectPatience);
    m_socket = new QSslSocket(this);
    m_socket->setSslConfiguration(m_ssl);
    connect(m_socket, &QAbstractSocket::connected, this, &HttpExchange::connected);
    connect(m_socket, &QSslSocket::encrypted, this, &HttpExchange::writeRequest);
    connect(m_socket, &QIODevice::readyRead, this, &HttpExchange::readAnswer);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::socketEnded);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::socketError);
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError> &errors) {
        for (const QSslError &error : errors)
            m_sslErrors.append(error.errorString());
    });
    m_socket->connectToHost(m_attempt, m_port);
}

void HttpExchange::connectTooSlow()
{
    if (m_done || m_connected)
        return;
    qCInfo(lcService).noquote() << QStringLiteral("Connecting to %1 at %2 takes longer than %3 ms; trying its next address")
                                       .arg(m_host, ApiEndpoints::text(m_attempt, m_port))
                                       .arg(m_routing.connectPatience.count());
    connectNext();
}

void HttpExchange::connected()
{
    m_connectPatience.stop();
    m_connected = true;
    m_endpoint = ApiEndpoints::text(m_socket->peerAddress(), m_socket->peerPort());
    if (!m_tls) {
        writeRequest();
        return;
    }
    // The certificate must name the host of the URL (and the server is told
    // that name), whatever address the connection went to.
    m_socket->setPeerVerifyName(m_host);
    m_socket->startClientEncryption();
}

QByteArray HttpExchange::requestBytes() const
{
    const QUrl &url = m_request.url;
    QByteArray target = url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1 && url.port() != (m_tls ? 443 : 80))
        host += ':' + QByteArray::number(url.port());

    QByteArray bytes = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto &[name, value] : std::as_const(m_request.headers))
        bytes += name + ": " + value + "\r\n";
    if (!m_request.body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT")
        bytes += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    bytes += "User-Agent: Mozilla/5.0\r\nAccept-Encoding: identity\r\nConnection: close\r\n\r\n";
    return bytes + m_request.body;
}

void HttpExchange::writeRequest()
{
    if (m_done)
        return;
    m_socket->write(requestBytes());
}

void HttpExchange::readAnswer()
{
    if (m_done || !m_socket)
        return;
    switch (m_reader.feed(m_socket->readAll())) {
    case HttpAnswerReader::State::Done:
        finish(std::nullopt);
        break;
    case HttpAnswerReader::State::Failed:
        answerFailed();
        break;
    default:
        break;
    }
}

void HttpExchange::socketEnded()
{
    if (m_done || !m_connected)
        return;
    readAnswer();
    if (m_done)
        return;
    if (m_reader.closed() == HttpAnswerReader::State::Done)
        finish(std::nullopt);
    else
        answerFailed();
}

void HttpExchange::socketError(QAbstractSocket::SocketError error)
{
    if (m_done)
        return;
    if (!m_connected) {
        // Nothing has been sent: the host's next address may take it.
        m_connectPatience.stop();
        m_lastConnectError = m_socket->errorString();
        QTimer::singleShot(0, this, &HttpExchange::connectNext);
        return;
    }
    if (error == QAbstractSocket::SslHandshakeFailedError) {
        // The sentence extractMessage recognises for a certificate that
        // could not be verified, followed by what the TLS layer said.
        const QString detail = m_sslErrors.isEmpty() ? m_socket->errorString() : m_sslErrors.join(QStringLiteral("; "));
        finish(AppError::certificate(QStringLiteral("CERTIFICATE_VERIFY_FAILED: %1 (%2)").arg(detail, where())));
        return;
    }
    if (error == QAbstractSocket::RemoteHostClosedError) {
        socketEnded();
        return;
    }
    finish(AppError::connection(QStringLiteral("%1 (%2)").arg(m_socket->errorString(), where())));
}

void HttpExchange::answerFailed()
{
    if (m_reader.tooLarge()) {
        qCWarning(lcService).noquote() << QStringLiteral("Answer refused: more than %1 bytes from %2").arg(m_request.maxBodyBytes).arg(where());
        finish(AppError::format(Http::bodyTooLargeMessage()));
        return;
    }
    finish(AppError::connection(QStringLiteral("%1 (%2)").arg(m_reader.failure(), where())));
}

void HttpExchange::finish(std::optional<AppError> error)
{
    m_done = true;
    m_patience.stop();
    m_connectPatience.stop();
    m_error = std::move(error);
    if (!m_error) {
        m_response.status = m_reader.status();
        m_response.body = m_reader.body();
        m_response.contentType = QString::fromLatin1(m_reader.header("Content-Type"));
        const Http::DecodedText decoded = Http::decodeBody(m_response.body, m_response.contentType);
        m_response.text = decoded.text;
        m_response.textIsValid = decoded.valid;
        if (m_routing.reached)
            m_routing.reached(m_host, m_endpoint);
    }
    dropSocket();
    Q_EMIT finished();
}
