#pragma once

#include "core/apperror.h"
#include "http.h"
#include "httpanswerreader.h"

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <optional>

class QSslSocket;

// One request and its answer over a connection of its own (HTTP/1.1 with
// "Connection: close"): name lookup with the remembered addresses as the way
// out, connection (address after address), TLS, the request written once,
// the answer read whole.
// Once any byte of the request has left, the exchange never connects again:
// whatever breaks after that ends it with an error. Http::send drives it.
class HttpExchange : public QObject
{
    Q_OBJECT
public:
    HttpExchange(Http::Request request, QSslConfiguration ssl, Http::Routing routing, QObject *parent = nullptr);
    ~HttpExchange() override;

    // Begins on the next turn of the event loop; finished() follows once,
    // unless abort() comes first.
    void start();
    // Ends everything at once, without finished().
    void abort();

    // After finished(): the failure, or nothing and the whole answer.
    const std::optional<AppError> &error() const { return m_error; }
    const HttpResponse &response() const { return m_response; }
    // A header of the answer (the first of that name), for the redirect's Location.
    QByteArray header(QByteArrayView name) const { return m_reader.header(name); }
    // Where the answer came from ("address:port"); empty before a connection.
    QString endpoint() const { return m_endpoint; }

Q_SIGNALS:
    void finished();

private:
    void lookUp();
    void resolved(const QList<QHostAddress> &addresses);
    void lookupTooSlow();
    void connectNext();
    void connectTooSlow();
    void connected();
    void writeRequest();
    void readAnswer();
    void socketError(QAbstractSocket::SocketError error);
    void socketEnded();
    void answerFailed();
    void finish(std::optional<AppError> error);
    void dropSocket();
    QByteArray requestBytes() const;
    QString where() const;

    Http::Request m_request;
    QSslConfiguration m_ssl;
    Http::Routing m_routing;
    QString m_host;
    quint16 m_port = 0;
    bool m_tls = false;
    QList<QHostAddress> m_remembered; // of this host at this port
    QList<QHostAddress> m_candidates; // still to try, in order
    QHostAddress m_attempt;           // the one being connected
    bool m_addressesChosen = false;
    QTimer m_patience;
    QTimer m_connectPatience; // while another address waits
    QSslSocket *m_socket = nullptr;
    bool m_connected = false;
    QStringList m_sslErrors;
    QString m_lastConnectError;
    HttpAnswerReader m_reader;
    bool m_done = false;
    std::optional<AppError> m_error;
    HttpResponse m_response;
    QString m_endpoint;
};
