#include "simulatedtunnel.h"

#include "core/async.h"
#include "core/logging.h"
#include "protocol/tunnelprotocol.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUdpSocket>

SimulatedTunnel::SimulatedTunnel(QObject *parent)
    : TunnelService(parent)
    , m_dns(new QUdpSocket(this))
    , m_tcp(new QTcpServer(this))
{
    m_dns->bind(QHostAddress::LocalHost, 0);
    connect(m_dns, &QUdpSocket::readyRead, this, &SimulatedTunnel::answerDns);
    m_tcp->listen(QHostAddress::LocalHost, 0);
    m_tcpPort = m_tcp->serverPort();
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
            if (m_stage != TunnelStage::Connected)
                socket->abort();
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
    connect(&m_trafficTimer, &QTimer::timeout, this, [this] {
        // Roughly a light browsing load: 40 to 200 KB a second.
        m_totalDownload += 40 * 1024 + (m_startCount * 7919 % 160) * 1024;
        Q_EMIT trafficReported(TunnelTraffic{m_totalDownload, m_totalDownload / 8});
    });
}

SimulatedTunnel::~SimulatedTunnel()
{
    // Wakes the start() and stop() calls that are waiting for this signal.
    Q_EMIT released();
}

quint16 SimulatedTunnel::dnsPort() const
{
    return m_dns->localPort();
}

quint16 SimulatedTunnel::tcpPort() const
{
    return m_tcpPort;
}

void SimulatedTunnel::setProbesAnswered(bool answered)
{
    m_probesAnswered = answered;
    if (!answered)
        m_tcp->close();
    else if (!m_tcp->isListening())
        m_tcp->listen(QHostAddress::LocalHost, m_tcpPort);
}

void SimulatedTunnel::answerDns()
{
    while (m_dns->hasPendingDatagrams()) {
        QHostAddress sender;
        quint16 port = 0;
        QByteArray query(int(m_dns->pendingDatagramSize()), '\0');
        m_dns->readDatagram(query.data(), query.size(), &sender, &port);
        if (!m_probesAnswered || m_stage != TunnelStage::Connected || query.size() < 12)
            continue;
        QByteArray answer = query;
        answer[2] = char(0x81); // response, recursion desired
        answer[3] = char(0x80); // recursion available, no error
        m_dns->writeDatagram(answer, sender, port);
    }
}

void SimulatedTunnel::setStage(TunnelStage stage)
{
    if (m_stage == stage)
        return;
    m_stage = stage;
    if (stage == TunnelStage::Connected) {
        m_totalDownload = 0;
        m_trafficTimer.start(m_script.trafficInterval);
    } else {
        m_trafficTimer.stop();
    }
    qCDebug(lcTunnel) << "Simulated tunnel stage:" << Tunnel::stageName(stage);
    Q_EMIT stageReported(stage);
}

void SimulatedTunnel::reportStage(TunnelStage stage)
{
    setStage(stage);
}

void SimulatedTunnel::loseService()
{
    if (m_away)
        return;
    m_away = true;
    ++m_walk; // whatever was under way ends with the process
    Q_EMIT serviceLost();
    setStage(TunnelStage::Disconnected);
}

void SimulatedTunnel::returnService()
{
    if (!m_away)
        return;
    m_away = false;
    Q_EMIT serviceReturned();
}

void SimulatedTunnel::throwWhileAway() const
{
    if (m_away)
        throw AppError::tunnelRefusal(TunnelProtocol::Code::unavailable, QStringLiteral("The simulated tunnel service is away"));
}

QCoro::Task<> SimulatedTunnel::initialize(QString name, QString vpnName, QString appGroup)
{
    throwWhileAway();
    qCDebug(lcTunnel) << "Simulated tunnel service ready for" << name << vpnName << appGroup;
    co_return;
}

QCoro::Task<TunnelStage> SimulatedTunnel::currentStage()
{
    throwWhileAway();
    if (m_script.failStageQuery)
        throw AppError::state(QStringLiteral("simulated stage query failure"));
    // The stage when asked; a slow answer can be older than the events.
    const TunnelStage stage = m_stage;
    if (m_script.stageAnswerDelay.count() > 0)
        co_await Async::delay(m_script.stageAnswerDelay);
    co_return stage;
}

QCoro::Task<> SimulatedTunnel::start(TunnelStartRequest request)
{
    throwWhileAway();
    ++m_startCount;
    m_lastStart = request;
    if (m_stage == TunnelStage::Connecting || m_stage == TunnelStage::Connected) {
        ++m_busyRefusals;
        throw AppError::tunnelRefusal(TunnelProtocol::Code::busy, QStringLiteral("The tunnel is already up; stop it first"));
    }
    const quint64 walk = ++m_walk;
    const bool protectedBefore = std::exchange(m_protection, true);
    QPointer<SimulatedTunnel> self(this);

    if (!m_script.answerStart) {
        co_await Async::waitForSignal(this, &SimulatedTunnel::released, std::chrono::milliseconds(-1));
        co_return;
    }
    co_await Async::delay(m_script.startDelay);
    // A stop (or a newer start) taken meanwhile wins: this start is dropped.
    if (!self || m_walk != walk)
        co_return;
    if (m_script.refusal) {
        m_protection = protectedBefore;
        throw *m_script.refusal;
    }

    setStage(TunnelStage::Connecting);
    const auto connectDelay = m_script.connectDelay;
    // The call completes once the request is taken; the walk goes on.
    [](QPointer<SimulatedTunnel> tunnel, quint64 walk, std::chrono::milliseconds wait) -> QCoro::Task<> {
        co_await Async::delay(wait);
        if (tunnel && tunnel->m_walk == walk)
            tunnel->setStage(TunnelStage::Connected);
    }(self, walk, connectDelay);
}

QCoro::Task<> SimulatedTunnel::stop(TunnelStopMode mode)
{
    throwWhileAway();
    m_stopModes.append(mode);
    ++m_walk;
    QPointer<SimulatedTunnel> self(this);
    if (m_script.stallStop) {
        co_await Async::waitForSignal(this, &SimulatedTunnel::released, std::chrono::milliseconds(-1));
        co_return;
    }
    if (m_script.stayConnected)
        co_return;
    m_protection = mode == TunnelStopMode::KeepProtection && m_protection;
    if (m_stage == TunnelStage::Disconnected)
        co_return;
    setStage(TunnelStage::Disconnecting);
    co_await Async::delay(m_script.stopDelay);
    if (self)
        setStage(TunnelStage::Disconnected);
}
