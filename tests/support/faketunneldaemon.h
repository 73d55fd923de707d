#pragma once

#include "protocol/tunnelprotocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QList>
#include <QPointer>

// A stand-in for tovra-tunneld on a real local socket, for the client side's
// tests: it greets, answers stage, start and stop the way the real service
// does (a start while up is refused busy; a stop keeps or lifts leak
// protection), records every request, and can be told to misbehave. No
// tunnel is involved. Its answers carry the stage and protection, as the
// real service's do.
class FakeTunnelDaemon : public QObject
{
public:
    explicit FakeTunnelDaemon(QString path)
        : m_path(std::move(path))
    {
    }

    // Listens at the path (again, after close()); false when it cannot.
    bool listen()
    {
        m_server = new QLocalServer(this);
        QLocalServer::removeServer(m_path);
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket *client = m_server->nextPendingConnection())
                accept(client);
        });
        return m_server->listen(m_path);
    }

    // Goes away as a killed service does: the socket file and every
    // connection with it.
    void close()
    {
        for (QLocalSocket *client : std::as_const(m_clients)) {
            if (client) {
                client->abort();
                client->deleteLater();
            }
        }
        m_clients.clear();
        delete m_server;
        m_server = nullptr;
        QLocalServer::removeServer(m_path);
    }

    // Writes raw bytes to every client.
    void send(const QByteArray &bytes)
    {
        for (QLocalSocket *client : std::as_const(m_clients)) {
            if (client)
                client->write(bytes);
        }
    }

    void setStage(const QString &name)
    {
        stage = name;
        if (quietStages)
            return;
        send(TunnelProtocol::event(TunnelProtocol::eventStage,
                                   {{TunnelProtocol::Field::stage, stage}, {TunnelProtocol::Field::protection, protection}}));
    }

    int connectedClients() const
    {
        int count = 0;
        for (const QPointer<QLocalSocket> &client : m_clients)
            count += client && client->state() == QLocalSocket::ConnectedState;
        return count;
    }

    QList<QJsonObject> requestsFor(const QString &op) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &request : requests) {
            if (request.value(QStringLiteral("op")).toString() == op)
                found.append(request);
        }
        return found;
    }

    // The service's state and its knobs.
    QString stage = TunnelProtocol::Stage::disconnected;
    bool protection = false;
    bool greet = true;           // false: accepts and says nothing
    QString refusalCode;         // set: refuses every client with this code
    bool answerStarts = true;    // false: a start is taken and never answered
    QString failStartsWith;      // set: every start fails with this code
    QString failStopsWith;       // set: every stop fails with this code, the block as it was
    bool stopsLift = true;       // false: a lifting stop leaves the block (another client's start came)
    bool quietStages = false;    // true: no stage events, only the answers say it
    QList<QJsonObject> requests; // every request, in order

private:
    void accept(QLocalSocket *client)
    {
        m_clients.append(client);
        connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
        connect(client, &QLocalSocket::readyRead, this, [this, client] { read(client); });
        if (!refusalCode.isEmpty()) {
            client->write(TunnelProtocol::event(TunnelProtocol::eventRefused,
                                                {{TunnelProtocol::Field::error, TunnelProtocol::errorObject(refusalCode, QStringLiteral("not for you"))}}));
            client->disconnectFromServer();
            return;
        }
        if (greet)
            client->write(TunnelProtocol::event(TunnelProtocol::eventHello,
                                                {{TunnelProtocol::Field::stage, stage}, {TunnelProtocol::Field::protection, protection}}));
    }

    // What every answer carries, as the real service's do.
    QJsonObject state() const
    {
        return {{TunnelProtocol::Field::stage, stage}, {TunnelProtocol::Field::protection, protection}};
    }

    void read(QLocalSocket *client)
    {
        bool tooLong = false;
        for (const QByteArray &line : m_reader.feed(client->readAll(), &tooLong)) {
            const QJsonObject request = QJsonDocument::fromJson(line).object();
            requests.append(request);
            answer(client, request);
        }
    }

    void answer(QLocalSocket *client, const QJsonObject &request)
    {
        using namespace TunnelProtocol;
        const qint64 id = request.value(QStringLiteral("id")).toInteger(-1);
        const QString op = request.value(QStringLiteral("op")).toString();
        if (op == opStage) {
            client->write(okAnswer(id, state()));
        } else if (op == opStart) {
            if (stage == Stage::connected || stage == Stage::connecting) {
                client->write(errorAnswer(id, Code::busy, QStringLiteral("The tunnel is already up; stop it first")));
                return;
            }
            if (!answerStarts)
                return;
            const bool protectedBefore = std::exchange(protection, true);
            if (!failStartsWith.isEmpty()) {
                protection = protectedBefore;
                client->write(errorAnswer(id, failStartsWith, QStringLiteral("The start failed")));
                return;
            }
            setStage(Stage::connecting);
            setStage(Stage::connected);
            client->write(okAnswer(id, state()));
        } else if (op == opStop) {
            if (!failStopsWith.isEmpty()) {
                client->write(errorAnswer(id, failStopsWith, QStringLiteral("The stop failed")));
                return;
            }
            if (stopsLift)
                protection = protection && request.value(Field::keepProtection).toBool();
            setStage(Stage::disconnected);
            client->write(okAnswer(id, state()));
        } else {
            client->write(errorAnswer(id, Code::unknownOp, QStringLiteral("Unknown operation")));
        }
    }

    QString m_path;
    QLocalServer *m_server = nullptr;
    QList<QPointer<QLocalSocket>> m_clients;
    TunnelProtocol::LineReader m_reader; // one client at a time is enough here
};
