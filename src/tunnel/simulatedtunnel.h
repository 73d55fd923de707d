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
    QCoro::Task<TunnelStage> currentStage() override;
    // Refused with "busy" while the tunnel is up or coming up, as the real
    // service does.
    QCoro::Task<> start(TunnelStartRequest request) override;
    QCoro::Task<> stop(TunnelStopMode mode) override;
    // Protection is in force from a start until a stop that lifts it; a
    // refused start lifts it only when it was not in force before.
    bool isProtecting() const override { return m_protection; }

    // Whether the tunnel carries traffic: when it does not, the health
    // probes get no answer and no connection.
    void setProbesAnswered(bool answered);

    // Reports a stage as if the service had changed by itself.
    void reportStage(TunnelStage stage);

    // The service goes away (as if killed: its tunnel is reported down, its
    // protection stays) and comes back; while away every call is refused as
    // with a service that is not running.
    void loseService();
    void returnService();

    // Where the health probes find the simulated network while connected:
    // a DNS responder and a TCP listener on 127.0.0.1.
    quint16 dnsPort() const;
    quint16 tcpPort() const;

    // What the starts and stops were given, for tests.
    QString lastServerAddress() const { return m_lastStart.serverAddress; }
    QString lastConfigText() const { return m_lastStart.configText; }
    QStringList lastReachableWhileBlocked() const { return m_lastStart.reachableWhileBlocked; }
    int startCount() const { return m_startCount; }
    int stopCount() const { return int(m_stopModes.size()); }
    QList<TunnelStopMode> stopModes() const { return m_stopModes; }
    // Starts refused because the tunnel was up or coming up.
    int busyRefusals() const { return m_busyRefusals; }

Q_SIGNALS:
    // Ends every wait of a call that was scripted never to complete.
    void released();

private:
    void setStage(TunnelStage stage);
    void answerDns();
    void throwWhileAway() const;

    Script m_script;
    TunnelStage m_stage = TunnelStage::Disconnected;
    bool m_protection = false;
    bool m_away = false;
    QTimer m_trafficTimer;
    quint64 m_totalDownload = 0;
    QUdpSocket *m_dns = nullptr;
    QTcpServer *m_tcp = nullptr;
    TunnelStartRequest m_lastStart;
    int m_startCount = 0;
    int m_busyRefusals = 0;
    QList<TunnelStopMode> m_stopModes;
    bool m_probesAnswered = true;
    quint16 m_tcpPort = 0;
    quint64 m_walk = 0; // bumped by every start and stop; a stale walk stops
};
