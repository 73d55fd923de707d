#pragma once

#include "peercredentials.h"
#include "protocol/tunnelprotocol.h"
#include "tunnelrequest.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

#include <sys/types.h>

class QLocalServer;
class QLocalSocket;
class QSocketNotifier;
class TunnelEngine;

// The daemon's socket: checks every peer, reads requests line by line,
// answers them and sends the engine's stage and traffic to every client.
// Nothing a client sends can stop it serving the next one, and no client
// can make it hold more than the limits below.
class TunnelServer : public QObject
{
    Q_OBJECT
public:
    struct Limits {
        int connections = 16;         // clients at once
        int connectionsPerUser = 4;   // of one uid
        int requestsInFlight = 8;     // unanswered requests of one client
        qint64 unsentBytes = 256 * 1024; // answers and events a client has not read
        qint64 readBufferBytes = 64 * 1024; // read from the socket ahead of the line reader
    };

    TunnelServer(TunnelEngine *engine, PeerPolicy policy, QObject *parent = nullptr);
    TunnelServer(TunnelEngine *engine, PeerPolicy policy, Limits limits, QObject *parent = nullptr);
    ~TunnelServer() override;

    // Creates the socket's folder (0750) and the socket (0660), both of
    // root and the policy's group. An existing folder must be the
    // service's own (DedicatedFolder), and only a socket is ever removed
    // at the path. Returns an error sentence, or empty.
    QString listen(const QString &path);
    // Serves on a listening socket made by someone else (systemd's socket
    // unit): gives it and its folder the same owner and modes, and leaves
    // the file in place at the end.
    QString adopt(int descriptor);
    QString socketPath() const { return m_path; }

private:
    struct Client {
        TunnelProtocol::LineReader reader;
        uid_t uid = 0;
        int inFlight = 0;
    };

    void warnIfNoGroup() const;
    // Root and the policy's group own `path`, with `mode`.
    QString restrict(const QString &path, mode_t mode) const;
    void accept();
    void acceptHandedOver();
    // Checks the peer, then greets it or turns it away.
    void welcome(QLocalSocket *socket);
    void turnAway(QLocalSocket *socket, const QString &code, const QString &message);
    void readFrom(QLocalSocket *socket);
    void handleLine(QPointer<QLocalSocket> socket, const QByteArray &line);
    QCoro::Task<> runStart(QPointer<QLocalSocket> socket, TunnelRequest request);
    QCoro::Task<> runStop(QPointer<QLocalSocket> socket, TunnelRequest request);
    void finished(const QPointer<QLocalSocket> &socket);
    QJsonObject stateFields() const;
    void broadcast(const QByteArray &line);
    void send(const QPointer<QLocalSocket> &socket, const QByteArray &line);

    TunnelEngine *m_engine;
    PeerPolicy m_policy;
    Limits m_limits;
    QLocalServer *m_server;
    QString m_path;
    bool m_ownsSocketFile = false;
    int m_handedOver = -1;
    QSocketNotifier *m_handedOverNotifier = nullptr;
    QHash<QLocalSocket *, Client> m_clients;
};
