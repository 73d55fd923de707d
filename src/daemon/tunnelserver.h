#pragma once

#include "peercredentials.h"
#include "tunnelprotocol.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>

class QLocalServer;
class QLocalSocket;
class TunnelEngine;

// The daemon's socket: checks every peer, reads requests line by line,
// answers them and sends the engine's stage and traffic to every client.
// Nothing a client sends can stop it serving the next one.
class TunnelServer : public QObject
{
    Q_OBJECT
public:
    TunnelServer(TunnelEngine *engine, PeerPolicy policy, QObject *parent = nullptr);
    ~TunnelServer() override;

    // Creates the socket's folder (0750) and the socket (0660), both of
    // root and the policy's group. Returns an error sentence, or empty.
    QString listen(const QString &path);
    QString socketPath() const { return m_path; }

private:
    struct Client {
        TunnelProtocol::LineReader reader;
    };

    void accept();
    void readFrom(QLocalSocket *socket);
    void handleLine(QPointer<QLocalSocket> socket, const QByteArray &line);
    QCoro::Task<> runStart(QPointer<QLocalSocket> socket, qint64 id, QString text);
    QCoro::Task<> runStop(QPointer<QLocalSocket> socket, qint64 id);
    void broadcast(const QByteArray &line);
    static void send(const QPointer<QLocalSocket> &socket, const QByteArray &line);

    TunnelEngine *m_engine;
    PeerPolicy m_policy;
    QLocalServer *m_server;
    QString m_path;
    QHash<QLocalSocket *, Client> m_clients;
};
