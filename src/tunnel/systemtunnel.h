#pragma once

#include "protocol/tunnelprotocol.h"
#include "tunnelservice.h"

#include <QHash>
#include <QJsonObject>
#include <QString>

#include <optional>

class QLocalSocket;

// The tunnel service of a Linux desktop: the privileged tovra-tunneld,
// reached over its local socket. Requests are answered by the daemon; its
// stage and traffic events become this object's signals. When the daemon is
// missing or refuses us, every call fails with a refusal whose message says
// so (codes from TunnelProtocol::Code).
class SystemTunnel : public TunnelService
{
    Q_OBJECT
public:
    explicit SystemTunnel(QString socketPath = QString::fromLatin1(TunnelProtocol::defaultSocketPath), QObject *parent = nullptr);
    ~SystemTunnel() override;

    QCoro::Task<> initialize(QString name, QString vpnName, QString appGroup) override;
    QCoro::Task<QString> currentStage() override;
    QCoro::Task<> start(QString serverAddress, QString configText, QString extensionId) override;
    QCoro::Task<> stop() override;

    QString socketPath() const { return m_socketPath; }

    // Whether the refusal codes of this backend call for telling the user
    // (the daemon is missing, refuses us, or the server needs AmneziaWG).
    static bool isUserFacingRefusal(const QString &code);

Q_SIGNALS:
    // Internal: a line arrived or the connection changed; waiters look again.
    void changed();

private:
    QCoro::Task<> ensureConnected();
    QCoro::Task<QJsonObject> request(QString op, QJsonObject fields);
    void readLines();
    void handleMessage(const QJsonObject &message);
    void connectionLost();
    [[noreturn]] void throwUnavailable(const QString &detail) const;

    QString m_socketPath;
    QLocalSocket *m_socket = nullptr;
    TunnelProtocol::LineReader m_reader;
    bool m_accepted = false;
    std::optional<QJsonObject> m_refusal;
    QString m_stage = QStringLiteral("disconnected");
    qint64 m_nextId = 1;
    quint64 m_connection = 0; // bumped when a connection ends
    QHash<qint64, QJsonObject> m_answers;
};
