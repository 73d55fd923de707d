#pragma once

#include "core/apperror.h"
#include "protocol/tunnelprotocol.h"
#include "serviceinbox.h"
#include "tunnelservice.h"

#include <QJsonObject>
#include <QLocalSocket>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

// The tunnel service of a Linux desktop: the privileged tovra-tunneld,
// reached over its local socket. Requests are answered by the daemon; its
// stage and traffic events become this object's signals. When the daemon is
// missing or refuses us, every call fails with a refusal whose message says
// so (codes from TunnelProtocol::Code).
//
// One connection attempt runs at a time; every call that needs the
// connection waits for that one attempt. Once initialised, the connection is
// watched: when the daemon goes away (or was not there), it is tried again
// every `reattachInterval` until the daemon answers.
class SystemTunnel : public TunnelService
{
    Q_OBJECT
public:
    explicit SystemTunnel(QString socketPath = QString::fromLatin1(TunnelProtocol::defaultSocketPath),
                          std::chrono::milliseconds reattachInterval = std::chrono::seconds(2), QObject *parent = nullptr);
    ~SystemTunnel() override;

    QCoro::Task<> initialize(QString name, QString vpnName, QString appGroup) override;
    QCoro::Task<TunnelStage> currentStage() override;
    QCoro::Task<> start(TunnelStartRequest request) override;
    QCoro::Task<> stop(TunnelStopMode mode) override;
    bool isProtecting() const override { return m_protection; }

    QString socketPath() const { return m_socketPath; }
    // Requests out and answers held for them, for tests: neither grows with
    // what the daemon sends.
    qsizetype awaitedAnswers() const { return m_inbox.awaited(); }
    qsizetype heldAnswers() const { return m_inbox.heldAnswers(); }

Q_SIGNALS:
    // Internal: a line arrived or the connection changed; waiters look again.
    void changed();

private:
    bool isAttached() const { return m_socket && m_attached; }
    QCoro::Task<> ensureAttached();
    void beginAttach();
    void failAttach(AppError failure, const QString &detail);
    void completeAttach();
    void onSocketError(QLocalSocket::LocalSocketError error);
    void dropSocket();
    QCoro::Task<QJsonObject> request(QString op, QJsonObject fields);
    void readLines();
    void handle(const ServiceInbox::Message &message);
    void noteProtection(const QJsonObject &answer);
    void connectionLost();
    static AppError unavailable();

    QString m_socketPath;
    QLocalSocket *m_socket = nullptr;
    ServiceInbox m_inbox;
    bool m_attached = false;   // the daemon greeted this connection
    bool m_attaching = false;  // an attempt is under way
    bool m_watching = false;   // try again while the daemon is away
    bool m_missing = false;    // the daemon went away or was not there
    quint64 m_attempt = 0;     // bumped by every attempt
    std::optional<AppError> m_lastFailure;
    QTimer m_attachLimit;      // connect and greeting of one attempt
    QTimer m_reattach;         // the next attempt while watching
    TunnelStage m_stage = TunnelStage::Disconnected;
    bool m_protection = false; // as the service last said
    qint64 m_nextId = 1;
    quint64 m_connection = 0; // bumped when a connection ends
};
