#pragma once

#include "core/apperror.h"
#include "tunnelservice.h"

#include <QTimer>

#include <chrono>
#include <optional>

class QTcpServer;
class QUdpSocket;

// A tunnel service that runs no tunnel: it walks the stages a real one
// reports, with short realistic delays, counts growing traffic while
// connected, and answers the health probes on loopback. Tests and the demo
// script it to misbehave.
class SimulatedTunnel : public TunnelService
{
    Q_OBJECT
public:
    struct Script {
        std::chrono::milliseconds startDelay{150};  // start taken → connecting
        std::chrono::milliseconds connectDelay{400}; // connecting → connected
        std::chrono::milliseconds stopDelay{150};    // stop taken → disconnected
        std::chrono::milliseconds trafficInterval{1000};
        bool answerStart = true;            // false: a start never completes
        std::optional<AppError> refusal;    // a start is refused with this error
        bool stallStop = false;             // a stop never completes
        bool stayConnected = false;         // stop completes, stage stays connected
        bool failStageQuery = false;        // the stage query throws
        std::chrono::milliseconds stageAnswerDelay{0}; // the stage as asked, answered this late
    };

    explicit SimulatedTunnel(QObject *parent = nullptr);
    ~SimulatedTunnel() override;

    void setScript(const Script &script) { m_script = script; }
    Script &script() { return m_script; }

    QCoro::Task<> initialize(QString name, QString vpnName, QString appGroup) override;
    QCoro::Task<QString> currentStage() override;
    QCoro::Task<> start(QString serverAddress, QString configText, QString extensionId) override;
    QCoro::Task<> stop() override;

    // Whether the tunnel carries traffic: when it does not, the health
    // probes get no answer and no connection.
    void setProbesAnswered(bool answered);

    // Reports a stage as if the service had changed by itself ("bogus" for a
    // stage the program does not know).
    void reportStage(const QString &stageName);

    // Where the health probes find the simulated network while connected:
    // a DNS responder and a TCP listener on 127.0.0.1.
    quint16 dnsPort() const;
    quint16 tcpPort() const;

    // What the last start was given, for tests.
    QString lastServerAddress() const { return m_lastServerAddress; }
    QString lastConfigText() const { return m_lastConfigText; }
    int startCount() const { return m_startCount; }
    int stopCount() const { return m_stopCount; }

Q_SIGNALS:
    // Ends every wait of a call that was scripted never to complete.
    void released();

private:
    void setStage(const QString &stageName);
    void answerDns();

    Script m_script;
    QString m_stage = QStringLiteral("disconnected");
    QTimer m_trafficTimer;
    double m_totalDownload = 0;
    QUdpSocket *m_dns = nullptr;
    QTcpServer *m_tcp = nullptr;
    QString m_lastServerAddress;
    QString m_lastConfigText;
    int m_startCount = 0;
    int m_stopCount = 0;
    bool m_probesAnswered = true;
    quint16 m_tcpPort = 0;
    quint64 m_walk = 0; // bumped by every start and stop; a stale walk stops
};
