#pragma once

#include <QByteArray>
#include <QList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <memory>

// A plain TCP server on 127.0.0.1 that speaks just enough HTTP to read one
// request per connection (its head and a Content-Length body), then answers
// with given raw bytes, in pieces when asked, and closes. With no answer it
// closes as soon as the request has arrived. It counts the connections, so a
// request sent twice shows even when the copies never get an answer.
class RawHttpServer : public QObject
{
public:
    RawHttpServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++m_connections;
                auto buffer = std::make_shared<QByteArray>();
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
                    buffer->append(socket->readAll());
                    if (!isWhole(*buffer) || buffer->isEmpty())
                        return;
                    m_requests.append(*buffer);
                    buffer->clear();
                    answer(socket);
                });
            }
        });
    }

    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort())); }
    quint16 port() const { return m_server.serverPort(); }

    // The bytes of the answer, written piece by piece (one piece per event
    // loop turn, so that the client reads them apart); none: close at once.
    void setAnswer(QList<QByteArray> pieces) { m_pieces = std::move(pieces); }
    // Whether the connection closes after the answer (else it stays open).
    void setCloseAfterAnswer(bool close) { m_closeAfter = close; }

    int connections() const { return m_connections; }
    QList<QByteArray> requests() const { return m_requests; }

private:
    // A request head and, when it announces one, its whole body.
    static bool isWhole(const QByteArray &data)
    {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            return false;
        qsizetype length = 0;
        for (const QByteArray &line : data.left(end).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            if (trimmed.toLower().startsWith("content-length:"))
                length = trimmed.mid(15).trimmed().toLongLong();
        }
        return data.size() >= end + 4 + length;
    }

    void answer(QTcpSocket *socket)
    {
        // One piece per timer turn, the close after the last; a socket that
        // goes first takes its pending turns with it.
        int turn = 0;
        for (const QByteArray &piece : std::as_const(m_pieces)) {
            QTimer::singleShot(5 * turn++, socket, [socket, piece] {
                socket->write(piece);
                socket->flush();
            });
        }
        if (m_closeAfter)
            QTimer::singleShot(5 * turn, socket, [socket] { socket->disconnectFromHost(); });
    }

    QTcpServer m_server;
    QList<QByteArray> m_pieces;
    bool m_closeAfter = true;
    int m_connections = 0;
    QList<QByteArray> m_requests;
};
